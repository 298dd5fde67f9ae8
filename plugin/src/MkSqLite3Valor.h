// The values of the SQLite wrapper: what a fetched column holds and what a
// parameter binds.
//
// A date-time is kept as the configuration tool's runtime keeps it: days
// since 1899-12-30, the fraction being the time of day. Texts are the bytes
// SQLite holds, unconverted.
#ifndef VXNORVASK_MKSQLITE3VALOR_H
#define VXNORVASK_MKSQLITE3VALOR_H

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct TMkVazio {  // unassigned: no value at all (a read past the last row)
  bool operator==(const TMkVazio&) const { return true; }
};
struct TMkNulo {  // SQL NULL
  bool operator==(const TMkNulo&) const { return true; }
};
struct TMkDataHora {
  double dias = 0;
  bool operator==(const TMkDataHora& o) const { return dias == o.dias; }
};
using TMkBytes = std::vector<uint8_t>;

using TMkValor =
    std::variant<TMkVazio, TMkNulo, bool, int32_t, int64_t, double, TMkDataHora, std::string, TMkBytes>;

// A statement parameter: bound by its position, or by its name (":codigo",
// "?1", "@x" - the name as SQLite reports it).
struct TMkParam {
  std::string nome;
  TMkValor valor;
};

// The wrapper's date and number format: date separator, time separator,
// decimal separator and short date format. Dates travel as text in the form
// "yyyy/mm/dd hh:nn:ss.zzz" made of these separators.
struct TFormatoMk {
  char separadorData = '/';
  char separadorHora = ':';
  char separadorDecimal = '.';
  std::string formatoDataCurta = "yyyy/mm/dd";
};
extern TFormatoMk FormatoMk;

// Start-up step of the wrapper: sets the format above (the wrapper never
// takes a format from the process's locale).
void DefineFormatoMkSqLite3();

bool ValorNulo(const TMkValor& v);  // null or unassigned

// The value as text: "" for null and unassigned, numbers in decimal with the
// format's decimal separator, dates as "yyyy/mm/dd hh:nn:ss.zzz", bytes as
// they are.
std::string ValorComoTexto(const TMkValor& v);

// The value as an integer: integers and booleans as they are, a double
// rounded, a text that is a whole decimal number (blanks around allowed).
// False for anything else.
bool ValorComoInteiro(const TMkValor& v, int64_t& inteiro);

std::string FormataDataHora(TMkDataHora d);
// Reads "yyyy/mm/dd[ hh:nn[:ss[.zzz]]]"; false when the text is no valid date.
bool LeDataHora(const std::string& texto, TMkDataHora& d);
TMkDataHora CodificaDataHora(int ano, unsigned mes, unsigned dia, unsigned hora = 0, unsigned minuto = 0,
                             unsigned segundo = 0, unsigned milesimo = 0);

#endif
