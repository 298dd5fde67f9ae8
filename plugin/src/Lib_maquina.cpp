// The machine and its user, as the operating system reports them. Failures
// of the three dialog-showing members are shown as message 22 followed by
// the member's own message, and give "".
#include <arpa/inet.h>
#include <grp.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "Lib.h"
#include "eventlog/eventlog.h"
#include "msgmodulos.h"
#include "vcl/dialogo.h"

namespace {

// The box has message 8 as its title; its text is message 22 followed by the caller's message.
void Falha(int32_t mensagem) {
  vcl::MostraCaixa(Msg(8), Msg(22) + Msg(mensagem), vcl::Icone::pare, vcl::BotoesOk());
}

bool NomeDaMaquina(std::string& nome) {
  // The buffer is zeroed and one byte fewer is passed, so the name stays NUL-terminated even if it
  // is cut short. An empty name counts as a failure.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return false;
  nome = buf;
  return true;
}

// getgrnam_r with a buffer that grows while the entry does not fit. False
// when the group is unknown or cannot be read.
bool Grupo(const std::string& nome, gid_t& gid) {
  // Starts at 4096 bytes and doubles while getgrnam_r reports ERANGE, up to 1 MiB. If the entry
  // still does not fit, the result is false.
  std::vector<char> buf(4096);
  for (;;) {
    group g{};
    group* r = nullptr;
    const int rc = getgrnam_r(nome.c_str(), &g, buf.data(), buf.size(), &r);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // rc 0 with r null means no group has that name.
    if (rc != 0 || r == nullptr) return false;
    gid = g.gr_gid;
    return true;
  }
}

}  // namespace

// When the host name cannot be read, the user sees message 31 and the result is "".
std::string MinhaMaquina() {
  std::string nome;
  if (NomeDaMaquina(nome)) return nome;
  Falha(31);
  return {};
}

// Resolves the machine's own host name to IPv4 only and uses the first address returned. Any
// failure shows message 32 and gives "".
std::string MeuIP() {
  std::string nome;
  addrinfo dica{};
  dica.ai_family = AF_INET;
  addrinfo* lista = nullptr;
  if (!NomeDaMaquina(nome) || getaddrinfo(nome.c_str(), nullptr, &dica, &lista) != 0 || lista == nullptr) {
    Falha(32);
    return {};
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(lista->ai_addr);
  const auto* b = reinterpret_cast<const unsigned char*>(&a->sin_addr.s_addr);
  char texto[16];
  std::snprintf(texto, sizeof texto, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  freeaddrinfo(lista);
  return texto;
}

std::string MeuUsuario() {
  std::vector<char> buf(4096);
  for (;;) {
    passwd p{};
    passwd* r = nullptr;
    // Looks up the effective user, with the same buffer growth as Grupo.
    const int rc = getpwuid_r(geteuid(), &p, buf.data(), buf.size(), &r);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) {
      Falha(33);
      return {};
    }
    // A user the system does not know gives a fixed text and no dialog. Only a read error shows
    // message 33.
    if (r == nullptr || p.pw_name == nullptr || p.pw_name[0] == '\0') return "Usu\xE1rio desconhecido";
    return Maiusculas(p.pw_name);
  }
}

// Takes the first non-loopback packet interface, in getifaddrs order, whose address is 6 bytes and
// not all zero, for example "00-1A-2B-3C-4D-5E". When none qualifies or the listing fails, the
// result is "" and no dialog is shown.
std::string MacAddress() {
  ifaddrs* lista = nullptr;
  if (getifaddrs(&lista) != 0) return {};
  std::string mac;
  for (const ifaddrs* i = lista; i != nullptr && mac.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen != 6 || std::all_of(ll->sll_addr, ll->sll_addr + 6, [](unsigned char c) { return c == 0; }))
      continue;
    for (int k = 0; k < 6; ++k) mac += (k ? "-" : "") + ConvBin2Hex(ll->sll_addr[k]);
  }
  freeifaddrs(lista);
  return mac;
}

bool VerificaGrupoTrabalho(const std::string& grupo) {
  gid_t gid = 0;
  if (!Grupo(grupo, gid)) return false;
  // The effective and real primary groups are checked before the supplementary list.
  if (gid == getegid() || gid == getgid()) return true;
  // getgroups with size 0 returns only the count. The second call's count m bounds the search, in
  // case the list changed between the calls.
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> grupos(static_cast<size_t>(n));
  const int m = getgroups(n, grupos.data());
  return m > 0 && std::find(grupos.begin(), grupos.begin() + m, gid) != grupos.begin() + m;
}

// Tells only whether the group exists, not whether this process belongs to it.
bool VerificaExistenciaGrupo(const std::string& grupo) {
  gid_t gid = 0;
  return Grupo(grupo, gid);
}

void GravaRegistroEW(const std::string& fonte, const std::string& texto, int32_t tipo) {
  // tipo 2 maps to error and 1 to warning; every other value maps to information.
  const uint16_t tipo_evento = tipo == 2   ? EVENTLOG_ERROR_TYPE
                               : tipo == 1 ? EVENTLOG_WARNING_TYPE
                                           : EVENTLOG_INFORMATION_TYPE;
  ReportEventA(fonte.c_str(), tipo_evento, 0, 0, texto.c_str());
}
