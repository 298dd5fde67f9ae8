// Certificates for the TLS tests, made by openssl.
#include "testsupport/certificados.h"

#include <cstdlib>

namespace testsupport {

bool FazCertificados(const std::string& d) {
  const std::string q = "'" + d + "'";
  const std::string script =
      "set -e; cd " + q + "; "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
      "  -subj '/CN=Websvc Test CA' -addext basicConstraints=critical,CA:TRUE "
      "  -addext keyUsage=critical,keyCertSign,cRLSign; "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.crt -days 2 "
      "  -subj '/CN=Rogue CA' -addext basicConstraints=critical,CA:TRUE; "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'; "
      "printf 'subjectAltName=DNS:127.0.0.1,DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > server.ext; "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt "
      "  -days 2 -extfile server.ext; "
      "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj '/CN=websvc client'; "
      "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2; "
      "mkdir cadir roguedir; cp ca.crt cadir/; cp rogue.crt roguedir/";
  const std::string cmd = "sh -c \"" + script + "\" >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace testsupport
