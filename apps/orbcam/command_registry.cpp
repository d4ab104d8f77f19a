// `orbcam registry`: the registry store in the Windows .reg text form.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "apps/orbcam/command.h"
#include "apps/orbcam/json.h"
#include "apps/orbcam/registry_data.h"
#include "host/registry/reg_text.h"

namespace orbcam {
namespace {

const char* const kHelp =
    "Subcommands:\n"
    "  import FILE           apply a .reg file ('-' reads stdin) as one transaction: a fault\n"
    "                        anywhere names its line and changes nothing\n"
    "  export [KEY]          print KEY and its subkeys (default: the whole store) as .reg text\n"
    "  get KEY [VALUE]       print VALUE's data in the DATA form, or KEY's values as .reg text\n"
    "  set KEY VALUE DATA    write VALUE, creating KEY when missing\n"
    "  delete KEY [VALUE]    delete VALUE, or KEY with all its subkeys and values\n"
    "\n"
    "KEY is written as the driver writes it (\"\\Registry\\MACHINE\\System\\...\") or in the .reg\n"
    "form (\"HKEY_LOCAL_MACHINE\\System\\...\"); both name the same key. Names are not case-\n"
    "sensitive. VALUE '@' is the key's default value.\n"
    "DATA is dword:XXXXXXXX (hex), hex:XX,XX,... (binary), hex(T):XX,... (type T in hex),\n"
    "sz:TEXT, or a plain text that matches none of these prefixes (a string).\n"
    "With --json, get prints {\"name\", \"type\", \"data\"} for a value and {\"key\", \"values\",\n"
    "\"subkeys\"} for a key; dword data is a number, strings are strings, other data hex.\n";

std::string ValueName(const std::string& arg) { return arg == "@" ? std::string() : arg; }

std::string ValueLabel(const std::string& name) { return name.empty() ? std::string("@") : "\"" + name + "\""; }

std::string ValueJson(const host::RegistryValue& value) {
  return "{\"name\": " + JsonString(value.name) + ", \"type\": " + JsonString(host::RegistryTypeName(value.type)) +
         ", \"data\": " + RegistryDataJson(value) + "}";
}

int Import(CommandContext& context, const std::vector<std::string>& args) {
  if (args.size() != 1) return context.Usage("import takes one FILE");
  std::string text;
  if (args[0] == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(args[0], std::ios::binary);
    if (!file) return context.Fail(STATUS_OBJECT_NAME_NOT_FOUND, "cannot read " + args[0]);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  host::RegistryStore* store = context.Registry();
  if (store == nullptr) return kExitFailure;
  std::string message;
  NTSTATUS status = store->Import(text, &message);
  if (!NT_SUCCESS(status)) return context.Fail(status, args[0] + (message.empty() ? "" : ": " + message));
  context.Info("imported " + args[0]);
  return kExitSuccess;
}

int Export(CommandContext& context, const std::vector<std::string>& args) {
  if (args.size() > 1) return context.Usage("export takes at most one KEY");
  host::RegistryStore* store = context.Registry(true);
  if (store == nullptr) return kExitFailure;
  std::string text;
  NTSTATUS status = store->Export(args.empty() ? std::string_view() : std::string_view(args[0]), &text);
  if (!NT_SUCCESS(status)) return context.Fail(status, args.empty() ? "export" : args[0]);
  context.out << text;
  return kExitSuccess;
}

int Get(CommandContext& context, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return context.Usage("get takes KEY and an optional VALUE");
  host::RegistryStore* store = context.Registry(true);
  if (store == nullptr) return kExitFailure;
  if (args.size() == 2) {
    host::RegistryValue value;
    NTSTATUS status = store->GetValue(args[0], ValueName(args[1]), &value);
    if (!NT_SUCCESS(status)) return context.Fail(status, args[0] + ": value " + ValueLabel(ValueName(args[1])));
    context.out << (context.options.json ? ValueJson(value) : FormatRegistryData(value)) << "\n";
    return kExitSuccess;
  }
  std::vector<host::RegistryValue> values;
  NTSTATUS status = store->ListValues(args[0], &values);
  if (!NT_SUCCESS(status)) return context.Fail(status, args[0]);
  host::KeyPath key;
  status = store->GetKeyPath(args[0], &key);
  if (!NT_SUCCESS(status)) return context.Fail(status, args[0]);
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
  if (!NT_SUCCESS(host::ParseKeyPath(args[0], &key))) return context.Usage("invalid KEY \"" + args[0] + "\"");
  host::RegistryValue value;
  value.name = ValueName(args[1]);
  std::string why;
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
  if (args.empty()) return context.Usage("a subcommand is needed: import, export, get, set or delete");
  // Operands that begin with '-' follow "--".
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return context.Usage("unknown option '" + arg + "'");
    } else {
      operands.push_back(arg);
    }
  }
  const std::string& sub = args[0];
  if (sub == "import") return Import(context, operands);
  if (sub == "export") return Export(context, operands);
  if (sub == "get") return Get(context, operands);
  if (sub == "set") return Set(context, operands);
  if (sub == "delete") return Delete(context, operands);
  return context.Usage("unknown subcommand '" + sub + "'");
}

const Command kRegistryCommand = {
    "registry",
    "registry import FILE | export [KEY] | get KEY [VALUE] | set KEY VALUE DATA | delete KEY [VALUE]",
    "read and write the registry store, in the Windows .reg text form",
    kHelp,
    Run,
};
const CommandRegistration registration(kRegistryCommand);

}  // namespace
}  // namespace orbcam
