#!/usr/bin/env python3
"""Debian's in.rlogind (rsh-redone-server) on 127.0.0.1, for a user of its own.

    rlogindpeer.py FOLDER PORT USER PASSWORD [ROOTPASSWORD]

Serves 127.0.0.1:PORT through socat, one in.rlogind for each connection
with the connection as its standard input and output, as inetd would
start it. USER logs in with PASSWORD as a user of its own (a free user id,
no other rights) whose home is FOLDER/home and whose login shell is
/bin/sh; its profile appends a line "login USER" to FOLDER/logins, prints
"Welcome USER" and sets the prompt "far$ ". With ROOTPASSWORD, root logs in
with it too, into FOLDER/roothome with the same profile (a client that
names no remote user sends its local user, root in the tests).

in.rlogind authenticates through PAM ("rlogin": rhosts, then pam_unix,
which asks "Password: " and checks the system's user files) and then
starts /bin/login -f. So everything runs in a mount namespace of its own
(unshare) where a copy of /etc/passwd with that user (and root's home and
shell changed) and a shadow file holding only their password hashes are
mounted over the system's: nothing of the system changes and no other
process sees them. Nothing else of PAM is touched. in.rlogind refuses a
client whose source port is not below 1024 (it closes the connection at
once). Needs root.
"""
import os
import pwd
import subprocess
import sys

folder, port, user, password = sys.argv[1:5]
root_password = sys.argv[5] if len(sys.argv) > 5 else None
folder = os.path.abspath(folder)
os.chmod(folder, 0o755)

uid = 42000 + os.getpid() % 20000
while True:
    try:
        pwd.getpwuid(uid)
        uid += 1
    except KeyError:
        break

logins = os.path.join(folder, "logins")
open(logins, "a").close()
os.chmod(logins, 0o666)
profile = ('echo "login $(id -un)" >> %s\necho "Welcome $(id -un)"\nPS1=\'far$ \'\nexport PS1\n' % logins)


def make_home(path, owner):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, ".profile"), "w") as f:
        f.write(profile)
    open(os.path.join(path, ".hushlogin"), "w").close()
    for name in ("", ".profile", ".hushlogin"):
        os.chown(os.path.join(path, name), owner, owner)


def digest(secret):
    return subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=secret.encode(), capture_output=True,
                          check=True).stdout.decode().strip()


home = os.path.join(folder, "home")
make_home(home, uid)
root_home = os.path.join(folder, "roothome")
if root_password:
    make_home(root_home, 0)

passwd = os.path.join(folder, "passwd")
with open("/etc/passwd") as src, open(passwd, "w") as f:
    for line in src:
        if root_password and line.startswith("root:"):
            line = "root:x:0:0:root:%s:/bin/sh\n" % root_home
        f.write(line)
    f.write("%s:x:%d:%d:rlogin test:%s:/bin/sh\n" % (user, uid, uid, home))
shadow = os.path.join(folder, "shadow")
with open(shadow, "w") as f:
    f.write("%s:%s:19000:0:99999:7:::\n" % (user, digest(password)))
    if root_password:
        f.write("root:%s:19000:0:99999:7:::\n" % digest(root_password))
os.chmod(shadow, 0o600)

script = ('mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/shadow && '
          'exec socat TCP-LISTEN:"$3",bind=127.0.0.1,reuseaddr,fork EXEC:/usr/sbin/in.rlogind,nofork')
os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", passwd, shadow,
                      port])
