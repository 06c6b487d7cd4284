#!/bin/sh
# Runs prog.qtl of the case directory against a PostgreSQL server of its own
# (started and stopped by the database library's postgres_run.py), with the
# server's password in the file "pw", which only its owner may read.
# Arguments: the bin directory, the lib directory, the fixture directory.
bin=$1 lib=$2 here=$3
exec python3 "$here/../../../libraries/database/tests/postgres_run.py" -- sh -c '
umask 077
printf %s "$ZQDB_PG_PASSWORD" > pw
exec "$1/quintrel" -brief -i "$3/" -s prog.qtl -x "$2/=L.so"' sh "$bin" "$lib" "$here"
