#!/bin/sh
# Makes the certificates of the TLS tests in the folder given: a test authority "ca" and
# server certificates it signs ("localhost": DNS localhost and IP 127.0.0.1; "wrongname":
# another name and address; "expired": localhost, valid in January 2020 only), and
# "stranger", for localhost too, from an authority nobody trusts; "rsa": localhost again with an
# RSA key, for the suites that need one.
set -eu
cd "$1"
cat > ca.cnf <<'CNF'
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
CNF
: > index.txt
echo 01 > serial

key() {
    case $1 in
    rsa) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" ;;
    *) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" ;;
    esac
}

authority() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -subj "/CN=Sylke test $1" -days 30 -out "$1.pem" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}

# server NAME AUTHORITY SUBJECT_ALT_NAMES DATES...
server() {
    name=$1 authority=$2 names=$3
    shift 3
    key "$name"
    openssl req -new -key "$name.key" -subj "/CN=$name" -addext "subjectAltName=$names" \
        -out "$name.csr"
    openssl ca -batch -notext -config ca.cnf -cert "$authority.pem" \
        -keyfile "$authority.key" -in "$name.csr" -out "$name.pem" "$@"
}

authority ca
authority other-ca
server localhost ca "DNS:localhost,IP:127.0.0.1" -days 30
server wrongname ca "DNS:elsewhere.test,IP:192.0.2.1" -days 30
server expired ca "DNS:localhost,IP:127.0.0.1" -startdate 20200101000000Z -enddate 20200131000000Z
server stranger other-ca "DNS:localhost,IP:127.0.0.1" -days 30
server rsa ca "DNS:localhost,IP:127.0.0.1" -days 30
