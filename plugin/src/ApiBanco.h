// The establishment database: groups of companies and, per group and card
// network, an establishment code, kept in the switch's product database
// `<root>/config/prods/prods.db`.
//
// `InicializaVerificaBanco` opens the database and checks that it may be
// used; until it has succeeded every query answers false and leaves its
// outputs as they were, without touching any database. SQLite errors while a
// query runs are raised as EMkSqlite and reach the caller.
//
// Every value reaches SQLite as a statement parameter, never as part of the
// statement's text: a code can only ever be compared as a value.
#ifndef VXNORVASK_APIBANCO_H
#define VXNORVASK_APIBANCO_H

#include <cstdint>
#include <string>
#include <vector>

class TMkSqlite;

// The least version of the SQLite library the database is used with.
extern const char* const VersaoMinimaSqlite;  // "3.13.0.0"
// The least schema revision (`Patch`.`Id`).
constexpr int RevisaoMinimaBanco = 13;

// Whether a library of this version (four numbers) may be used.
bool VersaoSqliteAceita(const std::string& versao);

// How the connection that InicializaVerificaBanco opens treats a database
// another program holds: it waits as the connection's settings allow, or
// not at all (a busy answer then raises at once, while opening and in every
// later query, and the database reads as unusable).
enum class EsperaBanco { padrao, nenhuma };

bool InicializaVerificaBanco(const std::string& dir, EsperaBanco espera = EsperaBanco::padrao);
void FinalizaBanco();
bool PodeUsarBanco();

bool RetornaGrupo(const std::string& empresa, std::string& grupo);
bool RetornaGrupos(std::vector<std::string>& lista);
bool RetornaEmpresas(const std::string& grupo, std::vector<std::string>& lista);
bool GrupoHabilitado(int rede);
bool ExisteGrupo(const std::string& grupo);
bool ExisteCodigoEstabGrupo(int rede, const std::string& codigo);
bool ExisteCodigoGrupo(int rede, const std::string& codigo, int inicio, int tamanho);
bool ExisteEstabGrupo(int rede, const std::string& codigo, int inicio, int tamanho, const std::string& grupo);
bool ExisteEstabSemGrupo(int rede, const std::string& grupo, const std::string& codigo);
bool InsereEstabelecimento(int rede, const std::string& grupo, const std::string& codigo);
bool InsereEstabelecimentoAdd(int rede, const std::string& grupo, const std::string& codigo,
                              const std::string& adicional);
bool RetornaEstabelecimento(int rede, const std::string& grupo, std::string& codigo);
bool RetornaEstabelecimentoAdd(int rede, const std::string& grupo, std::string& codigo, std::string& adicional);
bool RetornaEstabGrupo(const std::string& grupo, int rede, std::string& codigo);
// True when a row was removed.
bool RemoveEstabelecimento(const std::string& grupo, const std::string& codigo);
bool AtualizaEstabelecimento(int rede, const std::string& grupo, const std::string& codigo);
bool AtualizaEstabelecimentoAdd(int rede, const std::string& grupo, const std::string& codigo,
                                const std::string& adicional);
bool SelecionaIDGrupo(const std::string& grupo, int64_t& rowId);
bool TratamentoPorBandeira(int rede);

// The open connection (null when none): its retry settings may be changed.
TMkSqlite* ConexaoBanco();

// Shutdown step of the unit: closes the database.
void FinalizaApiBanco();

#endif
