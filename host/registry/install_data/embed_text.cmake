# cmake -DINPUT=file.reg -DOUTPUT=file.cpp -P embed_text.cmake
# Writes the bytes of INPUT as a char array behind host::InstallationRegText().
file(READ "${INPUT}" _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from install/orbcam.reg; edit that file instead.
#include \"host/registry/install_data.h\"

namespace host {
namespace {

const char kInstallationRegText[] = {
    ${_bytes}0x00};

}  // namespace

std::string_view InstallationRegText() {
  return std::string_view(kInstallationRegText, sizeof kInstallationRegText - 1);
}

}  // namespace host
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
