// `orbcam registry`: the registry store in the Windows .reg text form.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "apps/orbcam/command.h"
#include "apps/orbcam/frame_writer.h"
#include "apps/orbcam/json.h"
#include "apps/orbcam/registry_data.h"
#include "apps/orbcam/service_client.h"
#include "host/registry/install_data.h"
#include "host/registry/reg_text.h"
#include "host/registry/text_encoding.h"

namespace orbcam {
namespace {

// Reads and changes the registry store, one operation per invocation. Run sorts the arguments into
// options and operands and passes the operands to the function of the subcommand, which checks
// their number, opens the store through context.Registry and turns a failed NTSTATUS into the exit
// status. Export and Get pass true when they open the store; the functions that change it do not.
// Import and Reset both go through a single store->Import call, Reset with a text it puts together
// itself.
const char* const kHelp =
    "Subcommands:\n"
    "  import FILE           apply a .reg file ('-' reads stdin) as one transaction: a fault\n"
    "                        anywhere names its line and changes nothing\n"
    "  export [-o FILE] [KEY]  print KEY and its subkeys (default: the whole store) as .reg text;\n"
    "                        -o FILE writes what the Windows registry editor writes (UTF-16LE\n"
    "                        with a byte-order mark, CRLF line ends), stdout gets UTF-8\n"
    "  get KEY [VALUE]       print VALUE's data in the DATA form, or KEY's values as .reg text\n"
    "  set KEY VALUE DATA    write VALUE, creating KEY when missing\n"
    "  delete KEY [VALUE]    delete VALUE, or KEY with all its subkeys and values\n"
    "  reset [--all]         write the installation data again: the sensor defaults as installed\n"
    "                        and the product key's values; --all also clears the live settings\n"
    "                        (the cameras' Settings keys and what the driver records of them)\n"
    "\n"
    "KEY is written as the driver writes it (\"\\Registry\\MACHINE\\System\\...\") or in the .reg\n"
    "form (\"HKEY_LOCAL_MACHINE\\System\\...\"); both name the same key. Names are not case-\n"
    "sensitive. VALUE '@' is the key's default value.\n"
    "DATA is dword:XXXXXXXX (hex), hex:XX,XX,... (binary), hex(T):XX,... (type T in hex),\n"
    "sz:TEXT, or a plain text that matches none of these prefixes (a string); the prefixes are\n"
    "not case-sensitive.\n"
    "Imports hold to the registry's limits (key names of 255 characters, 512 levels) and add at\n"
    "most 16384 keys and 8 MiB of names and data each; a refusal names the line.\n"
    "With --json, get prints {\"name\", \"type\", \"data\"} for a value and {\"key\", \"values\",\n"
    "\"subkeys\"} for a key; dword data is a number, strings are strings, other data hex.\n";

// The default value has the empty name in the store. A value really named "@" therefore cannot be
// reached by get, set or delete, and an empty argument means the default value as well.
std::string ValueName(const std::string& arg) { return arg == "@" ? std::string() : arg; }

// The way back from ValueName for messages: the default value shows as a bare @, other names in
// quotes.
std::string ValueLabel(const std::string& name) { return name.empty() ? std::string("@") : "\"" + name + "\""; }

std::string ValueJson(const host::RegistryValue& value) {
  // Name and type are quoted by JsonString, but the data goes in as it comes, because
  // RegistryDataJson already yields JSON.
  return "{\"name\": " + JsonString(value.name) + ", \"type\": " + JsonString(host::RegistryTypeName(value.type)) +
         ", \"data\": " + RegistryDataJson(value) + "}";
}

// The largest .reg file an import reads: far above what one import may add (8 MiB of names and
// data, written out as text), and a bound on what a device or pipe can make it read.
constexpr size_t kMaxRegFileBytes = size_t{64} << 20;

int Import(CommandContext& context, const std::vector<std::string>& args) {
  if (args.size() != 1) return context.Usage("import takes one FILE");
  std::string text;
  std::istream* input = &std::cin;
  std::ifstream file;
  if (args[0] != "-") {
    std::error_code error;
    // The overload with an error code does not throw; a missing file, a directory and a pipe all
    // give false. Data from a pipe has to come in through '-'.
    if (!std::filesystem::is_regular_file(args[0], error))
      return context.Fail(STATUS_OBJECT_NAME_NOT_FOUND, "cannot read " + args[0] + ": not a regular file");
    // Binary mode keeps the bytes as they are, which UTF-16 text needs.
    file.open(args[0], std::ios::binary);
    if (!file) return context.Fail(STATUS_OBJECT_NAME_NOT_FOUND, "cannot read " + args[0]);
    input = &file;
  }
  char chunk[65536];
  // The last read usually comes up short and sets the stream's fail state, yet gcount still tells
  // how much arrived. A file of 70000 bytes gives 65536 and then 4464, so the append must come
  // before the stream is tested again.
  while (*input) {
    input->read(chunk, sizeof chunk);
    text.append(chunk, static_cast<size_t>(input->gcount()));
    // Checked after each chunk, so an endless input is stopped at most one chunk past the limit;
    // exactly 64 MiB still passes.
    if (text.size() > kMaxRegFileBytes)
      return context.Fail(STATUS_INSUFFICIENT_RESOURCES,
                          args[0] + ": larger than " + std::to_string(kMaxRegFileBytes >> 20) + " MiB");
  }
  // Opened only when the whole input is in memory, so a slow or refused input does not involve the
  // store.
  host::RegistryStore* store = context.Registry();
  if (store == nullptr) return kExitFailure;
  std::string message;
  NTSTATUS status = store->Import(text, &message);
  if (!NT_SUCCESS(status)) return context.Fail(status, args[0] + (message.empty() ? "" : ": " + message));
  context.Info("imported " + args[0]);
  return kExitSuccess;
}

int Export(CommandContext& context, const std::vector<std::string>& args, const std::string& outputFile) {
  if (args.size() > 1) return context.Usage("export takes at most one KEY");
  host::RegistryStore* store = context.Registry(true);
  if (store == nullptr) return kExitFailure;
  std::string text;
  // The empty view stands for the whole store.
  NTSTATUS status = store->Export(args.empty() ? std::string_view() : std::string_view(args[0]), &text);
  if (!NT_SUCCESS(status)) return context.Fail(status, args.empty() ? "export" : args[0]);
  if (outputFile.empty()) {
    context.out << text;
    return kExitSuccess;
  }
  // The registry editor's own form: UTF-16LE after a byte-order mark, lines ending in CR LF.
  std::string crlf;
  // Only a first guess at the space for the added CRs, one line end per 16 bytes; the string grows
  // if there are more.
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Done on the UTF-8 text, where the byte of '\n' cannot occur inside a longer character.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::u16string wide;
  // Malformed text is found before a temporary file exists, so there is nothing to remove.
  if (!host::Utf8ToUtf16(crlf, &wide)) return context.Fail(STATUS_IO_DEVICE_ERROR, "the store holds malformed text");
  // U+FEFF with its low byte first; the loop below writes the other units in the same order, so
  // 'A' becomes 41 00.
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + wide.size() * 2);
  for (char16_t unit : wide) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  std::string why;
  // The text goes to a temporary file first, so a failed write leaves an existing output file as
  // it was.
  const std::string temporary = CreateTemporaryFor(outputFile, &why);
  if (temporary.empty()) return context.Fail(STATUS_OBJECT_PATH_NOT_FOUND, why);
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error shows in the stream state tested next.
  file.close();
  // The rename is tried only after a good write; if either fails, the temporary file is removed.
  if (!file || std::rename(temporary.c_str(), outputFile.c_str()) != 0) {
    std::remove(temporary.c_str());
    return context.Fail(STATUS_DISK_FULL, "cannot write " + outputFile);
  }
  context.Info("exported to " + outputFile);
  return kExitSuccess;
}

// The keys the live settings live in: the cameras' Settings keys under the image device class,
// and what the driver records of its instances under the product key.
constexpr const char* kImageClassKeys[] = {
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
};

int Reset(CommandContext& context, const std::vector<std::string>& args, bool all) {
  if (!args.empty()) return context.Usage("reset takes no arguments besides --all");
  host::RegistryStore* store = context.Registry();
  if (store == nullptr) return kExitFailure;
  // Only --all is refused while a camera is hosted; a plain reset goes ahead.
  if (all) {
    // The live settings belong to a running driver while one hosts the camera.
    host::HostLockHolder holder;
    if (host::HostLock::QueryHolder(context.options.registryPath, &holder)) {
      std::string who = holder.pid != 0 ? "process " + std::to_string(holder.pid) : std::string("another process");
      return context.Fail(STATUS_SHARING_VIOLATION, "the camera is hosted by " + who + "; stop it before reset --all");
    }
  }
  // One import, so that the reset happens whole or not at all: the sensor defaults go first, so
  // that values added since leave with them.
  std::string_view installation = host::InstallationRegText();
  // The installation text's first line is left out, because the combined text starts with a header
  // of its own.
  const size_t body = installation.find('\n');
  // A minus sign before the key name makes a .reg section delete the key with everything below it.
  // NativeToRegForm is needed since such sections name keys from HKEY_LOCAL_MACHINE, not
  // \Registry\MACHINE.
  std::string text = std::string(host::kRegHeader) + "\n\n[-" + host::NativeToRegForm(SensorDefaultsRoot()) + "]\n";
  if (all) {
    text += "[-" + host::NativeToRegForm(kProductKey) + "]\n";
    // These keys are already in the .reg form and need no conversion.
    for (const char* key : kImageClassKeys) text += std::string("[-") + key + "]\n";
  }
  text += "\n";
  // The data must follow the deletions, or they would remove what it has just written. The npos
  // case needs its own branch: npos + 1 is 0, and substr would return the whole text.
  text += body == std::string_view::npos ? std::string_view() : installation.substr(body + 1);
  std::string message;
  const NTSTATUS status = store->Import(text, &message);
  if (!NT_SUCCESS(status)) return context.Fail(status, "reset: " + message);
  context.Info(all ? "installation data written again, live settings cleared" : "installation data written again");
  return kExitSuccess;
}

int Get(CommandContext& context, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return context.Usage("get takes KEY and an optional VALUE");
  host::RegistryStore* store = context.Registry(true);
  if (store == nullptr) return kExitFailure;
  if (args.size() == 2) {
    host::RegistryValue value;
    NTSTATUS status = store->GetValue(args[0], ValueName(args[1]), &value);
    // Reports the name as the store was asked for it, so '@' and an empty argument both show as @.
    if (!NT_SUCCESS(status)) return context.Fail(status, args[0] + ": value " + ValueLabel(ValueName(args[1])));
    context.out << (context.options.json ? ValueJson(value) : FormatRegistryData(value)) << "\n";
    return kExitSuccess;
  }
  std::vector<host::RegistryValue> values;
  NTSTATUS status = store->ListValues(args[0], &values);
  if (!NT_SUCCESS(status)) return context.Fail(status, args[0]);
  host::KeyPath key;
  // The output names the key by this path, not by the spelling in args[0].
  status = store->GetKeyPath(args[0], &key);
  if (!NT_SUCCESS(status)) return context.Fail(status, args[0]);
  // The text form shows the key's own values only; subkeys are listed just for JSON.
  if (!context.options.json) {
    std::string text = std::string(host::kRegHeader) + "\n\n";
    host::AppendRegSection(&text, key, values);
    context.out << text;
    return kExitSuccess;
  }
  std::vector<std::string> subkeys;
  status = store->ListSubkeys(args[0], &subkeys);
  if (!NT_SUCCESS(status)) return context.Fail(status, args[0]);
  std::ostringstream json;
  json << "{\"key\": " << JsonString(key.Native()) << ", \"values\": [";
  // The separator goes before every element but the first, so an empty list gives [].
  for (size_t i = 0; i < values.size(); ++i) json << (i ? ", " : "") << ValueJson(values[i]);
  json << "], \"subkeys\": [";
  for (size_t i = 0; i < subkeys.size(); ++i) json << (i ? ", " : "") << JsonString(subkeys[i]);
  json << "]}\n";
  context.out << json.str();
  return kExitSuccess;
}

int Set(CommandContext& context, const std::vector<std::string>& args) {
  if (args.size() != 3) return context.Usage("set takes KEY VALUE DATA");
  host::KeyPath key;
  // The parsed path serves only as a check, so that a misspelt key counts as misuse before the
  // store is opened; SetValue gets args[0] itself.
  if (!NT_SUCCESS(host::ParseKeyPath(args[0], &key))) return context.Usage(host::KeyPathFault(args[0]));
  host::RegistryValue value;
  value.name = ValueName(args[1]);
  std::string why;
  // Bad data is likewise refused before the store is opened, so it cannot leave a newly created
  // key behind.
  if (!ParseRegistryData(args[2], &value, &why)) return context.Usage(why);
  host::RegistryStore* store = context.Registry();
  if (store == nullptr) return kExitFailure;
  NTSTATUS status = store->SetValue(args[0], value);
  if (!NT_SUCCESS(status)) return context.Fail(status, args[0] + ": value " + ValueLabel(value.name));
  return kExitSuccess;
}

int Delete(CommandContext& context, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return context.Usage("delete takes KEY and an optional VALUE");
  host::RegistryStore* store = context.Registry();
  if (store == nullptr) return kExitFailure;
  // The number of operands alone decides between one value and a whole subtree. `delete KEY @` and
  // `delete KEY ''` remove the default value and leave the key.
  if (args.size() == 2) {
    NTSTATUS status = store->DeleteValue(args[0], ValueName(args[1]));
    if (!NT_SUCCESS(status)) return context.Fail(status, args[0] + ": value " + ValueLabel(ValueName(args[1])));
    return kExitSuccess;
  }
  NTSTATUS status = store->DeleteKey(args[0]);
  if (!NT_SUCCESS(status)) return context.Fail(status, args[0]);
  return kExitSuccess;
}

int Run(CommandContext& context, const std::vector<std::string>& args) {
  if (args.empty()) return context.Usage("a subcommand is needed: import, export, get, set, delete or reset");
  const std::string& sub = args[0];
  // Operands that begin with '-' follow "--".
  std::vector<std::string> operands;
  std::string outputFile;
  bool all = false;
  // Set by the first "--", after which everything is an operand: `set KEY NAME -- -5` stores the
  // text -5. A second "--" is an operand too.
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && sub == "export" && (arg == "-o" || arg == "--output")) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return context.Usage(arg + " needs a FILE");
      // Steps over the file name so that it is not taken for an operand; of several -o options the
      // last one counts.
      outputFile = args[++i];
    } else if (!optionsEnded && sub == "reset" && arg == "--all") {
      all = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      // A lone '-' does not get here, because import needs it as an operand for stdin. -o and
      // --all do, when given to a subcommand that does not take them.
      return context.Usage("unknown option '" + arg + "'");
    } else {
      operands.push_back(arg);
    }
  }
  // The name is looked at only after the options, so an unknown subcommand with an unknown option
  // is reported for the option.
  if (sub == "import") return Import(context, operands);
  if (sub == "export") return Export(context, operands, outputFile);
  if (sub == "get") return Get(context, operands);
  if (sub == "set") return Set(context, operands);
  if (sub == "delete") return Delete(context, operands);
  if (sub == "reset") return Reset(context, operands, all);
  return context.Usage("unknown subcommand '" + sub + "'");
}

const Command kRegistryCommand = {
    "registry",
    "registry import FILE | export [-o FILE] [KEY] | get KEY [VALUE] | set KEY VALUE DATA | delete KEY [VALUE] | "
    "reset [--all]",
    "read and write the registry store, in the Windows .reg text form",
    kHelp,
    Run,
};
// Refers to kRegistryCommand, so it has to stay below it.
const CommandRegistration registration(kRegistryCommand);

}  // namespace
}  // namespace orbcam
