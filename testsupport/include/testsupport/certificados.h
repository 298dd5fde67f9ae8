// Certificates made with openssl for the TLS tests.
#ifndef TESTSUPPORT_CERTIFICADOS_H
#define TESTSUPPORT_CERTIFICADOS_H

#include <string>

namespace testsupport {

// Certificates in dir: ca.crt/ca.key, server.crt/server.key (signed by ca;
// 127.0.0.1 is also written as a DNS name, since mbed TLS 2.28 matches
// only DNS names and the CN), client.crt/client.key (signed by ca),
// rogue.crt/rogue.key (self-signed, signs nothing), and the directories
// cadir/ (ca.crt) and roguedir/ (rogue.crt). false when openssl failed.
bool FazCertificados(const std::string& dir);

}  // namespace testsupport

#endif
