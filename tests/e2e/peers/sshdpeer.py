#!/usr/bin/env python3
"""An OpenSSH server for the end-to-end journeys, with password logins.

    sshdpeer.py FOLDER PORT USER PASSWORD

Logs USER in with PASSWORD on 127.0.0.1:PORT, as a user of its own (a
free user id, no other rights) whose home is FOLDER/home, with a login
shell that shows the prompt "far$ ". sshd checks passwords in the system's
user files, so it runs in a mount namespace of its own (unshare) where a
copy of /etc/passwd with that user added and a shadow file holding only
that user's password hash are mounted over the system's: nothing of the
system changes and no other process sees them. Needs root (as sshd with
password logins does).

Writes FOLDER/hostkey(.pub), FOLDER/sshd_config and FOLDER/uid (the user's
id), then becomes sshd (-D -e: its messages on standard error).
"""
import os
import pwd
import subprocess
import sys

folder, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
folder = os.path.abspath(folder)
home = os.path.join(folder, "home")

uid = 40000 + os.getpid() % 20000
while True:
    try:
        pwd.getpwuid(uid)
        uid += 1
    except KeyError:
        break

os.makedirs(home, exist_ok=True)
with open(os.path.join(home, ".bash_profile"), "w") as f:
    f.write("PS1='far$ '\nexport PS1\n")
open(os.path.join(home, ".hushlogin"), "w").close()
os.chown(home, uid, uid)
for name in (".bash_profile", ".hushlogin"):
    os.chown(os.path.join(home, name), uid, uid)
os.chmod(folder, 0o755)

key = os.path.join(folder, "hostkey")
if not os.path.exists(key):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "e2e", "-f", key], check=True)
digest = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(), capture_output=True,
                        check=True).stdout.decode().strip()

passwd = os.path.join(folder, "passwd")
with open("/etc/passwd") as src, open(passwd, "w") as f:
    f.write(src.read())
    f.write("%s:x:%d:%d:e2e:%s:/bin/bash\n" % (user, uid, uid, home))
shadow = os.path.join(folder, "shadow")
with open(shadow, "w") as f:
    f.write("%s:%s:19000:0:99999:7:::\n" % (user, digest))
os.chmod(shadow, 0o600)

with open(os.path.join(folder, "uid"), "w") as f:
    f.write("%d\n" % uid)

config = os.path.join(folder, "sshd_config")
with open(config, "w") as f:
    f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s\nPidFile none\nUsePAM no\n"
            "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nPubkeyAuthentication no\n"
            "PermitRootLogin no\nAllowUsers %s\nPrintMotd no\nPrintLastLog no\nStrictModes no\n"
            "LogLevel VERBOSE\nSubsystem sftp internal-sftp\n" % (port, key, user))
os.makedirs("/run/sshd", mode=0o755, exist_ok=True)

script = 'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/shadow && exec /usr/sbin/sshd -D -e -f "$3"'
os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", passwd, shadow,
                      config])
