// SQL layer over SQLite (SQLCipher build): connections with an optional
// key, flat transactions with a failed state, statements made from printf-
// like templates whose directives become bound parameters, and column reads
// by name. Every SQLite failure goes to the connection's error callback as
// "Erro SQL [file:line]: \"message\"" and comes back as a runtime code.
#ifndef BIBLZUVAN_BZ_SQL_H
#define BIBLZUVAN_BZ_SQL_H

#include <cstddef>
#include <cstdint>

struct sqlite3;
struct BZ_SQL;        // a connection (BaseSql)
struct BZ_SQL_STMT;   // a statement of the layer

// Receives each error text (at most 128 characters).
typedef void (*BZ_SqlErroFn)(const char* texto);

// Transaction states.
enum : int { BZ_SQL_SEM_TRANSACAO = 0, BZ_SQL_TRANSACAO = 1, BZ_SQL_TRANSACAO_FALHOU = 2 };

// Opens (creating when missing) in serialised mode; with a key, hands it to
// the page codec; then sets the connection's pragmas.
int BZ_SqlAbreLoc(BZ_SQL** out, const char* caminho, const void* chave, int tamanho_chave, BZ_SqlErroFn erro,
                  const char* arquivo, int linha);
#define BZ_SqlAbre(out, caminho, chave, tamanho, erro) \
  BZ_SqlAbreLoc(out, caminho, chave, tamanho, erro, __FILE__, __LINE__)
// Wraps a connection opened elsewhere; the layer closes it with the rest.
int BZ_SqlAdota(BZ_SQL** out, sqlite3* db, BZ_SqlErroFn erro);
int BZ_SqlFecha(BZ_SQL** conexao);
sqlite3* BZ_SqlHandle(BZ_SQL* conexao);
int BZ_SqlEstado(BZ_SQL* conexao);

int BZ_SqlIniciaLoc(BZ_SQL* c, const char* arquivo, int linha);
int BZ_SqlTerminaLoc(BZ_SQL* c, const char* arquivo, int linha);
int BZ_SqlDesfazLoc(BZ_SQL* c, const char* arquivo, int linha);
#define BZ_SqlInicia(c) BZ_SqlIniciaLoc(c, __FILE__, __LINE__)
#define BZ_SqlTermina(c) BZ_SqlTerminaLoc(c, __FILE__, __LINE__)
#define BZ_SqlDesfaz(c) BZ_SqlDesfazLoc(c, __FILE__, __LINE__)

// Template directives: %s %q %Q text (const char*, null binds NULL),
// %b blob (const void*, int length), %d int, %u unsigned, %f double,
// %ld int64_t, %lu uint64_t; at most 30. Others are left as written.
int BZ_SqlPreparaLoc(BZ_SQL* c, const char* modelo, BZ_SQL_STMT** out, const char* arquivo, int linha);
#define BZ_SqlPrepara(c, modelo, out) BZ_SqlPreparaLoc(c, modelo, out, __FILE__, __LINE__)

// The first call after a reset binds the arguments (in the template's
// order and kinds); every call steps once. A row: 0, the statement stays on
// it for column reads until BZ_SqlReinicia. The end: the statement is reset
// and its bindings cleared; 0 for a statement without result columns,
// VX_FINISHED (301) for a query that found no (more) rows.
int BZ_SqlExecutaLoc(BZ_SQL_STMT* s, const char* arquivo, int linha, ...);
#define BZ_SqlExecuta(s, ...) BZ_SqlExecutaLoc(s, __FILE__, __LINE__, ##__VA_ARGS__)

// Column of the current row by name (or index). Text: at most size - 1
// bytes, VX_ERANGE when cut; VX_ENOENT for an unknown column.
int BZ_SqlTexto(BZ_SQL_STMT* s, const char* coluna, char* out, size_t size);
int BZ_SqlTextoIdx(BZ_SQL_STMT* s, int coluna, char* out, size_t size);
int BZ_SqlInteiro(BZ_SQL_STMT* s, const char* coluna, int64_t* out);
int BZ_SqlInteiroIdx(BZ_SQL_STMT* s, int coluna, int64_t* out);
int BZ_SqlReinicia(BZ_SQL_STMT* s);
int BZ_SqlLibera(BZ_SQL_STMT** s);

// Formats with SQLite's printf (%q, %Q, %w ...) and runs the statements.
int BZ_SqlDiretoLoc(BZ_SQL* c, const char* arquivo, int linha, const char* formato, ...);
#define BZ_SqlDireto(c, ...) BZ_SqlDiretoLoc(c, __FILE__, __LINE__, __VA_ARGS__)

// SQLite result -> runtime code.
int BZ_SqlConverte(int sqlite_rc);

#endif
