#!/usr/bin/env python3
"""inetutils telnetd with the system's /bin/login, for a user of its own.

    logintelnetd.py FOLDER HOME PORT USER PASSWORD

Serves 127.0.0.1:PORT, one telnetd (with /bin/login, as inetd would start
it) for each connection. USER logs in with PASSWORD as a user of its own (a
free user id, no other rights) whose home is HOME: its login shell is
/bin/sh, whose profile prints "Welcome USER" and appends a line to
FOLDER/logins. /bin/login checks passwords in the system's user files, so
everything runs in a mount namespace of its own (unshare) where a copy of
/etc/passwd with that user added and a shadow file holding only that
user's password hash are mounted over the system's: nothing of the system
changes and no other process sees them. Needs root.

With a file FOLDER/gated, each connection waits (at most 60 s) for a file
FOLDER/go, which it takes away, before telnetd starts: the client's side
can be made ready before the login prompt comes. A connection closed
before then does not take it.
"""
import os
import pwd
import subprocess
import sys

folder, home, port, user, password = sys.argv[1:6]
folder = os.path.abspath(folder)

uid = 41000 + os.getpid() % 20000
while True:
    try:
        pwd.getpwuid(uid)
        uid += 1
    except KeyError:
        break

os.makedirs(home, exist_ok=True)
logins = os.path.join(folder, "logins")
open(logins, "a").close()
os.chmod(logins, 0o666)
with open(os.path.join(home, ".profile"), "w") as f:
    f.write('echo "login $(id -un)" >> %s\necho "Welcome $(id -un)"\nPS1=\'$ \'\n' % logins)
open(os.path.join(home, ".hushlogin"), "w").close()
for name in ("", ".profile", ".hushlogin"):
    os.chown(os.path.join(home, name), uid, uid)

digest = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(), capture_output=True,
                        check=True).stdout.decode().strip()
passwd = os.path.join(folder, "passwd")
with open("/etc/passwd") as src, open(passwd, "w") as f:
    f.write(src.read())
    f.write("%s:x:%d:%d:login test:%s:/bin/sh\n" % (user, uid, uid, home))
shadow = os.path.join(folder, "shadow")
with open(shadow, "w") as f:
    f.write("%s:%s:19000:0:99999:7:::\n" % (user, digest))
os.chmod(shadow, 0o600)

# Each connection's start (its standard input and output the connection).
# A client that goes while it waits for the gate leaves the gate to the
# next: another test's call to a port it took for free could otherwise use
# up the gate meant for the test's own client.
serve = os.path.join(folder, "serve.py")
with open(serve, "w") as f:
    f.write("""#!/usr/bin/env python3
import os, select, socket, sys, time
folder = %r
go = os.path.join(folder, "go")
if os.path.exists(os.path.join(folder, "gated")):
    client = socket.socket(fileno=os.dup(0))
    end = time.monotonic() + 60
    while not os.path.exists(go) and time.monotonic() < end:
        if select.select([client], [], [], 0.05)[0]:
            try:
                if not client.recv(1, socket.MSG_PEEK):
                    sys.exit(0)
            except OSError:
                sys.exit(0)
            time.sleep(0.05)
    try:
        os.unlink(go)
    except FileNotFoundError:
        pass
os.execv("/usr/sbin/telnetd", ["telnetd", "-h"])
""" % folder)
os.chmod(serve, 0o700)

script = ('mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/shadow && '
          'exec socat TCP-LISTEN:"$3",bind=127.0.0.1,reuseaddr,fork EXEC:"$4",nofork')
os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", passwd, shadow,
                      port, serve])
