#!/bin/sh
# Runs server.qtl of the case directory with an HTTP port that was free on
# 127.0.0.1 (in the file "hport"), waits until the program has written the
# file "ready", runs client.sh, waits up to 10 s for the program to end
# (stopping it by its pid after that) and prints the program's output
# after the client's. The exit status is the client's.
# Arguments: the bin directory, the lib directory, the fixture directory.
bin=$1 lib=$2 here=$3
python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1], end="")' > hport
"$bin/quintrel" -brief -i "$here/" -i "$here/../tcp/" -x "$lib/=L.so" -s server.qtl \
    > server.out 2>&1 &
pid=$!
i=0
while [ ! -s ready ] && [ $i -lt 200 ] && kill -0 $pid 2>/dev/null; do sleep 0.05; i=$((i+1)); done
HPORT=$(cat hport) sh ./client.sh
status=$?
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
kill $pid 2>/dev/null
wait $pid
echo "server status $?"
# The server's log lines start with their time.
sed 's/^\[[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9:]* [0-9]\{4\}\] /[(time)] /' server.out
exit $status
