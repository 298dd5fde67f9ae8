// cfzuvan: stands in for the switch configuration tool (CfZuvan) towards the
// Norvask plug-in. It loads libvxNorvask.so with dlopen, which runs the
// plug-in's start-up steps, then calls the exports in the order the tool
// does: ObtemInformacoes, CallBackInformacoes, then the screen's form by its
// class name; DadosEmpresa may come at any time after loading. Unloading
// runs the plug-in's shutdown steps.
//
// It links only the component layer (libvcl.so), which it shares with the
// plug-in as the tool shares its runtime packages, and that layer's Qt back
// end for the form's window: one class registry, one queue of posted calls
// and one dialog service serve both, so the plug-in's message boxes come to
// this program's console dialog service and its form class is found here by
// name. Nothing of the module is linked, so the plug-in's SQLite never meets
// the module's.
//
// Usage and exit statuses: cfzuvan --help (opcoes.cpp).
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ferramenta.h"
#include "formulario.h"
#include "impressao.h"
#include "opcoes.h"
#include "vcl/dialogo.h"
#include "vcl/forms.h"
#include "vcl/texto1252.h"
#include "vxnorvask/registros.h"

namespace {

namespace fs = std::filesystem;
using namespace cfzuvan;

using ObtemInformacoes_t = void (*)(TInfoModulo*);
using CallBackInformacoes_t = void (*)(const TTabCallBack*);
using DadosEmpresa_t = void (*)(TDadosCfg*);
using GetPackageInfoTable_t = const void* (*)();

constexpr int kFeito = 0, kSemPlugin = 1, kUso = 2, kResultadoNegativo = 3;

int Uso(const std::string& motivo) {
  std::fprintf(stderr, "cfzuvan: %s\n(cfzuvan --help mostra o uso)\n", motivo.c_str());
  return kUso;
}

fs::path DiretorioDoPrograma() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : exe.parent_path();
}

// The plug-in beside the program, else the one of this build.
std::string BibliotecaPadrao() {
  const fs::path ao_lado = DiretorioDoPrograma() / "libvxNorvask.so";
  if (fs::exists(ao_lado)) return ao_lado.string();
#ifdef CFZUVAN_PLUGIN_DIR
  return std::string(CFZUVAN_PLUGIN_DIR) + "/libvxNorvask.so";
#else
  return ao_lado.string();
#endif
}

// -r RAIZ: a directory of our own holding a CfZuvan.ini that names the
// root, pointed at by CFZUVAN_DIR for the plug-in; removed at the end.
class CfZuvanTemporario {
 public:
  bool Cria(const std::string& raiz) {
    std::string modelo = (fs::temp_directory_path() / "cfzuvan-XXXXXX").string();
    if (mkdtemp(modelo.data()) == nullptr) return false;
    dir_ = modelo;
    std::error_code ec;
    const fs::path absoluta = fs::absolute(raiz, ec);
    std::ofstream f(dir_ / "CfZuvan.ini", std::ios::binary);
    f << "[config]\r\nraiz=" << (ec ? raiz : absoluta.string()) << "\r\n";
    f.close();
    return f.good() && setenv("CFZUVAN_DIR", dir_.c_str(), 1) == 0;
  }
  ~CfZuvanTemporario() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

struct Plugin {
  void* handle = nullptr;
  ObtemInformacoes_t ObtemInformacoes = nullptr;
  CallBackInformacoes_t CallBackInformacoes = nullptr;
  DadosEmpresa_t DadosEmpresa = nullptr;
  GetPackageInfoTable_t GetPackageInfoTable = nullptr;

  ~Plugin() {
    if (handle != nullptr) dlclose(handle);  // runs the plug-in's shutdown steps
  }

  bool Carrega(const std::string& caminho) {
    handle = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cfzuvan: %s\n", dlerror());
      return false;
    }
    return Busca("ObtemInformacoes", ObtemInformacoes) && Busca("CallBackInformacoes", CallBackInformacoes) &&
           Busca("DadosEmpresa", DadosEmpresa) && Busca("GetPackageInfoTable", GetPackageInfoTable);
  }

 private:
  template <typename F>
  bool Busca(const char* nome, F& f) {
    f = reinterpret_cast<F>(dlsym(handle, nome));
    if (f == nullptr) std::fprintf(stderr, "cfzuvan: o plug-in nao exporta %s\n", nome);
    return f != nullptr;
  }
};

int Resultado(int16_t operacao, int16_t resultado) {
  std::fprintf(stderr, "DadosEmpresa: operacao %d, resultado %d\n", operacao, resultado);
  return resultado < 0 ? kResultadoNegativo : kFeito;
}

int Exporta(const Plugin& p, int16_t operacao, const Opcoes& o) {
  std::vector<char> buffer(static_cast<size_t>(o.tamanho));
  TDadosCfg pedido{};
  pedido.Operacao = operacao;
  if (!o.argumentos.empty()) std::memcpy(pedido.Empresa, o.argumentos[0].data(), o.argumentos[0].size());
  pedido.Tamanho = o.tamanho;
  pedido.Buffer = buffer.empty() ? nullptr : buffer.data();
  p.DadosEmpresa(&pedido);
  if (operacao != 2)
    for (const std::string& e : EntradasDaLista(buffer)) std::printf("%s\n", vcl::Utf8De1252(e).c_str());
  std::fflush(stdout);
  return Resultado(operacao, pedido.Resultado);
}

int Importa(const Plugin& p, const std::string& arquivo) {
  std::string bytes;
  if (arquivo == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream f(arquivo, std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cfzuvan: nao foi possivel ler %s\n", arquivo.c_str());
      return kUso;
    }
    std::ostringstream s;
    s << f.rdbuf();
    bytes = s.str();
  }
  std::vector<char> lista = ListaDeImportacao(bytes);
  TDadosCfg pedido{};
  pedido.Operacao = 1;
  pedido.Tamanho = static_cast<int32_t>(lista.size());
  pedido.Buffer = lista.data();
  p.DadosEmpresa(&pedido);
  return Resultado(1, pedido.Resultado);
}

// The screen's form, created by the class name found in the module
// information (formulario.cpp); its notifications reach FuncaoFerramenta.
int MostraFormulario(const TInfoModulo& info, const Opcoes& o) {
  const std::string classe(info.ClasseTela1, strnlen(info.ClasseTela1, sizeof info.ClasseTela1));
  // What the form's translator and audit entries name as the tool.
  vcl::Application().Title = "CfZuvan";
  vcl::Application().ExeName = (DiretorioDoPrograma() / "cfzuvan").string();
  return cfzuvan::MostraFormulario(classe, o.formulario, stdout);
}

int Executa(const Opcoes& o) {
  CfZuvanTemporario temporario;
  if (!o.raiz.empty() && !temporario.Cria(o.raiz)) {
    std::fprintf(stderr, "cfzuvan: nao foi possivel preparar o CfZuvan.ini de %s\n", o.raiz.c_str());
    return kSemPlugin;
  }
  if (!o.dir_cfzuvan.empty()) setenv("CFZUVAN_DIR", o.dir_cfzuvan.c_str(), 1);

  // Boxes shown while loading (a class registered twice) come here too.
  DialogoConsole dialogo(o.caixas, stdout);
  vcl::DefineServicoDialogo(&dialogo);
  DefineNotificacoes(o.notificacoes, stdout);

  int rc = kFeito;
  {
    Plugin p;
    if (!p.Carrega(o.biblioteca.empty() ? BibliotecaPadrao() : o.biblioteca)) {
      rc = kSemPlugin;
    } else {
      auto info = std::make_unique<TInfoModulo>();
      p.ObtemInformacoes(info.get());
      if (!o.sem_callback) {
        TTabCallBack tabela{};
        tabela.NivelAcesso = o.nivel;
        tabela.Funcoes[0] = FuncaoFerramenta;
        p.CallBackInformacoes(&tabela);
      }
      if (o.comando == "info") {
        ImprimeInfoModulo(*info, stdout);
        ImprimePacote(static_cast<const TPackageInfo*>(p.GetPackageInfoTable()), stdout);
      } else if (o.comando == "exporta") {
        rc = Exporta(p, 0, o);
      } else if (o.comando == "exporta-todas") {
        rc = Exporta(p, 3, o);
      } else if (o.comando == "remove") {
        rc = Exporta(p, 2, o);
      } else if (o.comando == "importa") {
        rc = Importa(p, o.argumentos[0]);
      } else if (o.comando == "form") {
        rc = MostraFormulario(*info, o);
      }
    }
    std::fflush(stdout);
  }  // unloaded here, while the console service is still installed
  vcl::DefineServicoDialogo(nullptr);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  Opcoes o;
  std::string erro;
  if (!LeOpcoes(argc, argv, o, erro)) return Uso(erro);
  if (o.ajuda) {
    std::fputs(kAjuda, stdout);
    return kFeito;
  }
  return Executa(o);
}
