// The plug-in's utility library: installation and company queries, version
// comparisons, keyboard filters, text and tax-document helpers, dates, files,
// machine and user, dialogs, scrambling and logging.
//
// Texts are Windows-1252 bytes in std::string, as the plug-in holds them.
// Paths use '/'; installation files are found without regard to case through
// the profile library's resolution, the rule the module follows too.
//
// Members that only made sense on the original platform (drive letters,
// killing processes or unloading modules by name, system-menu edits) and
// members whose behaviour nothing here defines and nothing here uses are not
// offered; each family says which.
#ifndef VXNORVASK_LIB_H
#define VXNORVASK_LIB_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Installation and companies -------------------------------------------

// The running program's path as the installation sees it: the directory of
// /proc/self/exe, or $CFZUVAN_DIR when that variable is set, followed by the
// program's file name. CfZuvan.ini lies in that directory.
std::string NomeExecutavel();

// [config] raiz of CfZuvan.ini beside exe ("/Zuvan" by default), with every
// '\\' turned into '/'. Read afresh on every call: the operator may change it
// while the tool runs.
std::string LerRaizPathZuvan(const std::string& exe);

// <root>/config/ZuvanCfg.ini [config] TipoConfZuvan is "MULTIEMPRESA" (any
// case); blank reads as "monoempresa".
bool ZuvanMultiEmpresa(const std::string& raiz);

// [config] PermiteDuplEstab of ZuvanCfg.ini is "SIM" (any case) and [log]
// TipoLog of <root>/config/ConfLog.ini is not "3".
bool PermiteDuplicidadeEstabelecimento(const std::string& raiz);

// Whether a company code can name a file or directory: not empty, no '/',
// '\\', "..", control bytes, and not only dots. Any other code could reach
// outside the directory it is meant to be a name in.
bool CodigoEmpresaSeguro(std::string_view codigo);

// Whether the company file <root>/config/<code>.cnf exists (false for a code
// that is not safe as a file name).
bool ExisteEmpresa(const std::string& raiz, const std::string& codigo);

// Clears the list and fills it, in ascending order, with the companies of
// <root>/config/*.cnf: names of exactly 8 letters or digits whose file starts
// with the record version 272 (two bytes, little-endian), in upper case. A
// name present under two cases is listed once. Unreadable files are left
// out. Returns the number of companies, or 0 when the directory cannot be
// listed.
int32_t LerEmpresas(const std::string& raiz, std::vector<std::string>& lista);

// Field `campo` (from 1) of entry `entrada` (from 1) of a buffer of
// NUL-terminated entries ended by an empty one, fields separated by ';',
// trimmed. At most `quantidade` entries are walked and never past the end of
// the buffer; an entry is read up to 2048 characters, a field up to 1024.
// saida is empty, and the result false, when the entry or field is missing.
bool PegaCampoDadosConfig(std::span<const char> buffer, int32_t quantidade, int32_t entrada,
                          std::string& saida, int32_t campo);

// Access-level rule: refused when the action is not 0 and the level is 2, or
// when the action is 1 and the level is 4.
bool VerPrivilegio(int32_t acao, int32_t nivel);
// The same; a refusal also shows message 30, titled with message 16, with a
// stop icon (through the dialog service, which stands for the application
// object the original took).
bool VerPrivilegioEx(int32_t acao, int32_t nivel);

// ---- Versions --------------------------------------------------------------
//
// A file's version is the version carried in a shared library's real file
// name: symbolic links are followed and the numbers after ".so." are taken,
// so /usr/lib/x86_64-linux-gnu/libfoo.so.1 -> libfoo.so.1.2.3 gives
// "1.2.3.0". Files without such a name have no version data ("").

// Four dot-separated numbers, or "" when the file has no version data.
std::string GetVersion(const std::string& arquivo);
std::string VersaoArquivo(const std::string& arquivo);
// The running program's own version, as GetVersion of /proc/self/exe.
std::string strBuildInfo();

// -1, 0 or 1 at the first of up to five dot-separated components that
// differs (compared as numbers; missing or blank components count 0).
int32_t ComparaVersaoStr(const std::string& a, const std::string& b);
// Whether versao is at least minima, comparing the four dot-separated
// components from the left as numbers (missing or non-numeric ones count 0).
bool ComparaVersaoMinima(const std::string& minima, const std::string& versao);

// ---- Keyboard filters --------------------------------------------------------
//
// A filter keeps an accepted key and turns any other into 0, which cancels
// the key. Backspace, tab, line feed, carriage return and escape always pass.

// The filters' common rule: an editing key always passes, any other only
// when `aceita`.
void FiltraTecla(char& key, bool aceita);
void SomenteNumeros(char& key);
void SomenteNumerosEx(char& key, char extra);
void SomenteHexadecimalEx(char& key, char extra);
void SomenteLetras(char& key);  // letters and the blank
void SomenteLetrasNumeros(char& key);
void SomenteLetrasNumerosEspaco(char& key);
void SomenteAZ09(char& key);
// Any key but backspace is cancelled once tamanho has reached maximo.
void TamanhoMaximoCampo(int32_t maximo, int32_t tamanho, char& key);

// ---- Text ------------------------------------------------------------------
//
// Left out: VerificaStr, FiltraCaracteres and EditaValor, whose behaviour
// nothing defines and nothing here uses.

std::string Space(int32_t n);
std::string Replicate(char c, int32_t n);
// Right-aligned in exactly `largura` characters: blanks in front, or only
// the last `largura` characters of a longer text.
std::string LPad(const std::string& texto, int32_t largura);
// Blanks put in front up to `largura`; a longer text is kept whole.
std::string RPad(const std::string& texto, int32_t largura);
// Zeros in front up to 15 characters / up to `largura`.
std::string CompletaZero(const std::string& texto);
std::string CompletaZeroX(const std::string& texto, int32_t largura);
// The number written in `largura` characters with the leading blanks turned
// into zeros (as the original's Str: -5 in 4 is "00-5").
std::string StrZero(int64_t valor, int32_t largura);
std::string LeftString(const std::string& texto, int32_t n);
std::string RightString(const std::string& texto, int32_t n);
// n characters from position `inicio` (from 1).
std::string MidString(const std::string& texto, int32_t inicio, int32_t n);
// The characters of a fixed-width field: up to n, or to a NUL before.
std::string CopyStrFixo(const char* chars, int32_t n);
// Characters up to the stop character, a NUL or `maximo` characters.
std::string CopyStrChar(const char* chars, char parada, int32_t maximo);
// What follows the first occurrence of the prefix, up to ";" (at most
// `maximo` characters); empty when the prefix is absent.
std::string CopyPrefixo(const std::string& texto, const std::string& prefixo, int32_t maximo);
// Only digits (true for the empty text).
bool IsNumeric(std::string_view texto);
// The first n characters are letters or digits.
bool IsTextPChar(const char* chars, int32_t n);
// Trimmed, without the characters ( ) , - . / : and \.
std::string RemoveFormato(const std::string& texto);
// Windows-1252 accented letters replaced by their plain letters.
std::string RemoveAcento(const std::string& texto);
// Without any blank.
std::string RemoveEspaco(const std::string& texto);
// Without leading and trailing blanks and control characters.
std::string Trim(std::string_view texto);
// ASCII case folding only: Windows-1252 letters above 127 stay as they are,
// as in the profile files' name comparisons.
std::string Maiusculas(std::string_view texto);
std::string Minusculas(std::string_view texto);
bool IgualSemCaixa(std::string_view a, std::string_view b);
// Case-insensitive, position by position: '*' matches the rest, '?' any one
// character; a pattern longer than the text matches only if what remains of
// it is all '*' or '?'.
bool Like(const std::string& texto, const std::string& padrao);
// Trims chars, returns the text before the first ';' and leaves the text
// after it in chars (or returns everything and leaves chars empty).
std::string ParsePV(std::string& chars);
// The decimal number, or 0 when the text is not one.
int32_t StrToIntZero(const std::string& texto);
// The hexadecimal number, or 0 when the text is not one.
int64_t HexToInt(const std::string& texto);
// Two upper-case hexadecimal digits.
std::string ConvBin2Hex(uint8_t byte);
// The upper-case hexadecimal text of the first n bytes.
std::string ConvBcdAscii(const uint8_t* bytes, int32_t n);
// The first n hexadecimal digits of texto as bytes, written from the end of
// saida backwards (the last pair into the last byte; an odd leading digit is
// a byte by itself). Stops at the start of saida or at a character that is
// not a hexadecimal digit; returns the number of bytes written.
int32_t ConvZonado2Binario(const std::string& texto, int32_t n, std::span<uint8_t> saida);
// Digits as an amount: at least three digits, "," before the last two,
// leading zeros before the comma turned into blanks (one digit kept).
std::string Dollar(const std::string& digitos);
// Whether the text contains any item of the list, without regard to case.
bool ContemStringNoVetor(const std::string& texto, const std::vector<std::string>& lista);
// Copies the text into a buffer of `tamanho` bytes, NUL-terminated, cut to fit.
void StringAsPChar(const std::string& texto, char* saida, size_t tamanho);
int64_t Max(int64_t a, int64_t b);
int64_t Min(int64_t a, int64_t b);
std::string IIF(bool condicao, const std::string& a, const std::string& b);

// ---- Tax documents -----------------------------------------------------------
//
// Brazilian modulo-11 check digits over the digits given, from the right:
// weights 2, 3, 4, ... (CPF) or 2 to 9 repeating (CNPJ); 11 minus the sum's
// remainder by 11, or 0 when that remainder is 0 or 1. -1 when the text is
// not all digits.

int32_t CalculaDigitoCPF(const std::string& digitos);
int32_t CalculaDigitoCNPJ(const std::string& digitos);
// Formatting stripped, the last two digits checked in turn. A CPF may be
// written without its leading zeros (3 to 11 digits); a CNPJ needs 14 digits
// and may not be all zeros.
bool VerificaCPF(const std::string& texto);
bool VerificaCNPJ(const std::string& texto);
// Formatting stripped, zeros put in front up to 11 / 14 digits, then
// 999.999.999-99 / 99.999.999/9999-99. A text that is not a number of at
// most that many digits is returned unchanged.
std::string FormataCPF(const std::string& texto);
std::string FormataCNPJ(const std::string& texto);

// ---- Dates -------------------------------------------------------------------
//
// Left out: ArrumaDataHora, ArrumaMMDDAAAAhhmmss, ArrumaDDMMAAAAhhmmss and
// FileAgeCreate, whose layouts and behaviour nothing defines and nothing here
// uses.

// The file's creation time (its modification time where the file system
// keeps no creation time); 0 when the file does not exist. Local time comes
// from localtime_r where it is shown.
std::time_t DataDeCriacao(const std::string& arquivo);

// ---- Files and folders -----------------------------------------------------
//
// Left out: DelFilesFromDir (behaviour open, unused); FileExec, FileKill and
// DllKill (starting shells, killing processes and unloading modules by name
// have no user here and are hazards inside a library).

// Creates the directory and every missing parent; existing components are
// found without regard to case, new ones are made as written. Whether the
// directory exists afterwards.
bool CriaDiretorios(const std::string& dir);
// The path as it exists on disk (case-insensitive resolution).
std::string CaminhoReal(const std::string& caminho);
bool ArquivoExiste(const std::string& arquivo);
bool DiretorioExiste(const std::string& dir);
// Bytes of the file; 0 when missing.
int64_t TamanhoArquivo(const std::string& arquivo);
// Deletes the file; whether it is gone. (A POSIX unlink takes effect at
// once, so there is never a deletion to schedule for the next restart.)
bool ExcluirArquivo(const std::string& arquivo);
// Copies the file's bytes, replacing the target; whether it succeeded.
bool CopyFile(const std::string& de, const std::string& para);
// Appends the full names of the files that match the mask's file-name part
// (wildcards, without regard to case) and whose extension equals the mask's
// (any with ".*"); when recursive, then the same in every subdirectory
// (symbolic links are not followed).
void ListaArquivos(const std::string& mascara, bool recursivo, std::vector<std::string>& lista);
// Appends the full names of the directory's subdirectories.
void ListaSubPastas(const std::string& dir, std::vector<std::string>& lista);
// Deletes everything under the directory and the directory itself (links are
// removed, never followed); whether it is gone.
bool ApagaPasta(const std::string& dir);
// Position (from 0) of the first listed file that does not exist; -1 when
// all exist.
int32_t VerificaArquivos(const std::vector<std::string>& lista);
// Once per process: copies <root>/config/comunic.cnf, when it exists, into
// <root>/Backup/comunic.cnf.YYYYMMDDhhmmss (local time), first deleting the
// oldest copy when 30 are there already.
void BackUp(const std::string& raiz);
// Deletes from every section of the INI file each key whose value is empty
// or equals valor.
void CompactaINI(const std::string& arquivo, const std::string& valor);

// ---- Machine and user --------------------------------------------------------
//
// Failures show message 22 followed by message 31, 32 or 33 in an error box
// and give "". Left out: ObtemDriveLetras (no drive letters here).
// RetornaUsuarioLogado lives with the event log, its user.

std::string MinhaMaquina();
// The first IPv4 address of the host name as "%d.%d.%d.%d".
std::string MeuIP();
// The effective user's name in upper case; "Usu\xE1rio desconhecido" when the
// process has none.
std::string MeuUsuario();
// The first network interface's hardware address (the node part a
// time-based unique identifier takes) as six upper-case hexadecimal pairs
// joined by "-"; "" when there is none.
std::string MacAddress();
// Whether the process belongs to the named group (effective, real or
// supplementary).
bool VerificaGrupoTrabalho(const std::string& grupo);
// Whether a group of that name is known to the system.
bool VerificaExistenciaGrupo(const std::string& grupo);
// Writes the text to the system event log under the source: kind 0
// information, 1 warning, 2 error.
void GravaRegistroEW(const std::string& fonte, const std::string& texto, int32_t tipo);

// ---- Dialogs -----------------------------------------------------------------
//
// Left out: CaixaDlgMensagemExCheck, CaixaDlgMensagemExTamVar, MostraTelaRetry
// and MostraTelaRefreshConf (screens nothing defines or uses), RemoveCloseForm
// and QuickSortStringGrid (the dialog service and the form layer own their
// windows and grids).

// A box with up to three buttons through the dialog service; the number
// (1, 2, 3) of the pressed button, 0 if closed otherwise. The first
// three captions are used.
int32_t CaixaDlgMensagemEx(const std::string& titulo, const std::string& texto,
                           const std::vector<std::string>& botoes, int32_t padrao);
// Waits in steps of 5 milliseconds until ms have passed.
void Delay(int32_t ms);

// ---- Scrambling --------------------------------------------------------------

// The URL transform of the module's channel configuration: byte-chained
// scrambling, then two upper-case hexadecimal digits per byte.
std::string Encripta(const std::string& texto);
// The inverse; "" for a text that is not whole hexadecimal pairs.
std::string Desencripta(const std::string& hex);
// Scrambles in place, with the merchant-password rule of the company files,
// the n bytes that follow the length byte buffer[0] (never past the buffer).
void CodificaZuvan(std::span<uint8_t> buffer, size_t n);

// ---- Communication configuration ---------------------------------------------
//
// Left out: the institution functions over the coded communication file
// (their password and display names are not defined here and nothing uses
// them), ExecComunicDll, ExecGravaInfoConfCom and ComparaPrioridade.

// A dotted IPv4 address of four decimal parts 0 to 255 without leading zeros.
bool IPvalido(const std::string& texto);
// A BIN range "start-end" ('?' is 0 in the start, 9 in the end; a blank end
// is the start): start of at least 6 digits padded with zeros to 9, end
// padded with nines to 9; true when the end is not below the start and not 0.
bool VerificaRangeBins(const std::string& faixa);

// ---- Logging -----------------------------------------------------------------

// Appends one line to the file, "dd/mm/yyyy hh:mm:ss - " in front when
// carimbo is set; a new file starts with the stamped line
// "LogMsg() - Inicializaliza\xE7\xE3o...".
void LogMsg(const std::string& arquivo, const std::string& texto, bool carimbo);
// Appends the text to ./debug.log; a new file starts with "Debug()".
void Debug(const std::string& texto);

#endif
