#!/bin/sh
# The TLS rows' certificates, made anew for each run in FOLDER (never the host's store): a test
# root and leaves for the name "localhost" (Wine matches no IP address in a certificate), each
# with its key. RSA keys: with P-256 ones, in one run of about ten Wine judged the good leaf's
# signature invalid for every row ("a signature does not verify"); with RSA no run did.
#   root.pem, root.der   the run's test root; the rows trust it (natively SSL_CERT_FILE, under
#                        Wine the prefix's machine ROOT store, tests/tools/trust_root_win.cpp)
#   good                 localhost, signed by the root
#   other-name           other.test, signed by the root
#   expired              localhost, signed by the root, valid in 2020 only
#   self-signed          localhost, its own issuer
#   other-root           localhost, signed by another root nobody trusts
#   make-tls-fixtures.sh FOLDER
set -eu
folder=$1
work=$folder.new
rm -rf "$work"
mkdir -p "$work/ca"
cd "$work"

quiet() { "$@" >/dev/null 2>&1 || { echo "make-tls-fixtures: $* failed" >&2; "$@"; exit 1; }; }

# A root: KEY and PEM for the subject CN.
make_root() {
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" \
    -out "$1.pem" -days 30 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}

# A leaf request for NAME: NAME.key and NAME.csr.
make_request() {
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" \
    -out "$1.csr" -subj "/CN=$2"
}

cat >leaf.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
EXT

# LEAF for DNS name NAME signed by ROOT, valid from START to END (openssl ca's dates).
sign_leaf() {
  leaf=$1 name=$2 root=$3 start=$4 end=$5
  mkdir -p "ca/$leaf"
  : >"ca/$leaf/index.txt"
  cat >"ca/$leaf/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
dir = ca/$leaf
database = ca/$leaf/index.txt
new_certs_dir = ca/$leaf
serial = ca/$leaf/serial
default_md = sha256
policy = anything
copy_extensions = none
unique_subject = no
x509_extensions = leaf
[anything]
commonName = supplied
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:$name
CNF
  openssl rand -hex 16 >"ca/$leaf/serial"
  quiet openssl ca -batch -notext -config "ca/$leaf/ca.cnf" -cert "$root.pem" -keyfile "$root.key" \
    -in "$leaf.csr" -out "$leaf.pem" -startdate "$start" -enddate "$end"
}

now_minus_day=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
in_month=$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)

make_root root "tovu test root $(date -u +%Y%m%dT%H%M%S) $$"
make_root another-root "tovu another root"
make_request good localhost
sign_leaf good localhost root "$now_minus_day" "$in_month"
make_request other-name other.test
sign_leaf other-name other.test root "$now_minus_day" "$in_month"
make_request expired localhost
sign_leaf expired localhost root 20200101000000Z 20201231000000Z
make_request other-root localhost
sign_leaf other-root localhost another-root "$now_minus_day" "$in_month"
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self-signed.key \
  -out self-signed.pem -days 30 -subj /CN=localhost -addext subjectAltName=DNS:localhost
quiet openssl x509 -in root.pem -outform DER -out root.der
rm -rf ca ./*.csr leaf.ext another-root.key root.key
cd - >/dev/null
rm -rf "$folder"
mv "$work" "$folder"
