# cmake -DSAIDA=file.cpp -DCERTIFICADOS=a.crt;b.crt -P certificados.cmake
# Concatenates the PEM files into one bundle and writes it as a byte array
# (a byte array, not a string literal: some compilers cap literal length).
set(_pem "")
foreach(_arquivo IN LISTS CERTIFICADOS)
  file(READ "${_arquivo}" _conteudo)
  string(APPEND _pem "${_conteudo}")
  if(NOT _conteudo MATCHES "\n$")
    string(APPEND _pem "\n")
  endif()
endforeach()
file(WRITE "${SAIDA}.pem" "${_pem}")
file(READ "${SAIDA}.pem" _hex HEX)
file(REMOVE "${SAIDA}.pem")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
list(LENGTH CERTIFICADOS _quantos)
file(WRITE "${SAIDA}.tmp"
"// Generated at build time from ${_quantos} root certificates; do not edit.
#include \"certificados.h\"

namespace pellomar {
namespace {
const unsigned char PEM[] = {
${_bytes}
};
}  // namespace

std::string_view certificados_raiz() {
    return {reinterpret_cast<const char*>(PEM), sizeof PEM};
}

}  // namespace pellomar
")
file(RENAME "${SAIDA}.tmp" "${SAIDA}")
