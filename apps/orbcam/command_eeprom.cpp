// `orbcam eeprom`: the service-mode client of the camera's configuration memory. It speaks to the
// driver only through the registry command channel: to a driver that another `orbcam` process
// hosts on the same store (`orbcam run`), or to one it hosts itself for the command when nobody
// does.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/service_client.h"

namespace orbcam {
namespace {

// Turns one command line into a single service-mode command to the driver and prints what a read
// brings back. Run takes out --timeout, then ParseRequest checks the operands and fills a Request;
// the registry is opened only after that, so misuse is reported before the store is touched. Run
// then looks up the sensor's service-mode default and, when no other process holds the host lock,
// opens a CameraSession that has to live until Talk returns. Talk sends the Request through a
// ServiceClient, maps each outcome to an exit status and hands the bytes behind the 4-byte header
// to PrintBytes.
const char* const kHelp =
    "Subcommands (the driver's command numbers in brackets):\n"
    "  read ADDR COUNT         print COUNT bytes (1..500) from address ADDR (0..255) on [5]\n"
    "  write ADDR HEXBYTES     write the bytes (up to 508) from address ADDR on [4]\n"
    "  read-id                 print the identification bytes, addresses 4..7 [1]\n"
    "  write-id HEXBYTES       write 4 identification bytes to addresses 4..7 [0]\n"
    "  read-list               print the 16-bit words from address 8 up to the word ff ff [3]\n"
    "  write-list HEXBYTES     write the words from address 8 on, followed by ff ff [2];\n"
    "                          an empty HEXBYTES ('') leaves only the ff ff\n"
    "\n"
    "Options:\n"
    "  --timeout SECONDS       how long to wait for the driver's answer (default 5)\n"
    "\n"
    "The memory has 256 addresses; runs past address 255 wrap round to 0. Numbers are decimal or\n"
    "hex with 0x. HEXBYTES: two hex digits per byte, spaces allowed ('de ad be ef'); list words\n"
    "are two bytes each, in memory order. Reads print lines of up to 16 bytes, 'AAAA: XX XX ...';\n"
    "with --json an object {\"address\", \"bytes\"} with the bytes as numbers.\n"
    "\n"
    "The commands need the service mode: the sensor's default \"APInterfaceEnable\" (under\n"
    "...\\KESTREL\\ORB700\\DefaultSettings\\<SENSOR>) non-zero when the driver starts the camera.\n"
    "While it is on the driver delivers no video. The sensor is the one --device names. When\n"
    "another process hosts the camera (orbcam run), the commands go to its driver through the\n"
    "registry; otherwise this process hosts the camera for the command.\n"
    "\n"
    "A camera without a configuration memory fails every command: the memory does not answer.\n"
    "The simulated camera has one only when its description asks for it (sim:eeprom=blank or\n"
    "sim:eeprom=defects:N); the default simulated camera has none.\n";

// Odd numbers read and even ones write. They are the values sent to the driver and have to agree
// with the brackets in kHelp.
constexpr unsigned long kReadId = 1, kWriteId = 0, kReadList = 3, kWriteList = 2, kWriteBytes = 4, kReadBytes = 5;
// Length of what Header builds in front of a payload; a read's answer starts with as many bytes,
// which Talk skips before printing.
constexpr size_t kHeaderBytes = 4;
constexpr size_t kPayloadCapacity = 508;  // the driver's 512-byte "Data" less the header
constexpr size_t kReadLimit = 500;        // bytes one read command gives at most
constexpr size_t kIdBytes = 4;
constexpr unsigned kIdAddress = 4;
constexpr unsigned kListAddress = 8;
constexpr size_t kBytesPerLine = 16;
constexpr int kDefaultTimeoutSeconds = 5;

using Bytes = std::vector<uint8_t>;

// What one invocation asks the driver.
struct Request {
  // One of the command numbers above.
  unsigned long command = 0;
  Bytes data;             // "Data" to send
  // Kept apart from data: when false, Talk passes a null pointer instead of an empty buffer.
  bool sendsData = false;
  // Decides whether Talk checks and prints the answer's data or ends at the driver's result code.
  bool readsData = false;
  unsigned address = 0;   // where printed output starts
  size_t expected = 0;    // payload bytes a read must deliver (read, read-id); 0 for read-list
};

// Gives 0..15, or -1 for a character that is no hex digit; the callers test for a negative value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal, or hex with 0x; at most eight digits.
std::optional<unsigned long> ParseNumber(const std::string& text) {
  // The size test leaves a bare "0x" to the decimal branch, where the 'x' is refused.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Eight digits reach at most 0xFFFFFFFF, so the value fits even a 32-bit unsigned long. Leading
  // zeros count too: nine digits are refused whatever their value.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  unsigned long value = 0;
  for (char c : digits) {
    // A sign is no digit, so "-1" and "+1" are refused rather than wrapped or accepted.
    const int d = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    // For "0x1F" the value goes from 1 to 1 * 16 + 15 = 31.
    value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
  }
  return value;
}

// Two hex digits per byte; spaces anywhere (several arguments are joined with spaces).
bool ParseHexBytes(const std::vector<std::string>& args, size_t first, Bytes* out, std::string* why) {
  out->clear();
  // The first digit of an unfinished byte, or -1 between bytes. It is declared outside both loops,
  // so a byte may be split over two arguments: "d" "e" gives 0xde.
  int high = -1;
  for (size_t i = first; i < args.size(); ++i) {
    for (char c : args[i]) {
      // Without the cast a negative char would be undefined behaviour in isspace.
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      const int d = HexDigit(c);
      if (d < 0) {
        *why = std::string("HEXBYTES: '") + c + "' is not a hex digit";
        return false;
      }
      if (high < 0) {
        high = d;
      } else {
        // For "de" this is 13 << 4 | 14 = 222, or 0xde.
        out->push_back(static_cast<uint8_t>(high << 4 | d));
        high = -1;
      }
    }
  }
  // A digit still waiting for its partner means the last byte is incomplete.
  if (high >= 0) {
    *why = "HEXBYTES: an odd number of hex digits (two per byte)";
    return false;
  }
  // No digits at all is a success with an empty result. The callers decide what that means: write
  // and write-id refuse it, write-list takes it as the empty list.
  return true;
}

Bytes Header(unsigned address, size_t count) {
  // The count is stored low byte first: address 16 and count 300 (0x012C) give 10 00 2c 01. The
  // address has one byte, which is why ParseRequest limits it to 255.
  return {static_cast<uint8_t>(address), 0, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
}

std::string Hex2(unsigned value) {
  // Room for two digits and the terminating zero; the mask below keeps a larger value from needing
  // more.
  char text[4];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

// Builds the request from the subcommand's arguments; kExitUsage after the message on misuse.
int ParseRequest(CommandContext& context, const std::vector<std::string>& args, Request* request) {
  // Needs at least one argument; Run has already refused an empty list. The braced assignments
  // below fill Request in the order of its fields, so reordering those fields changes what is
  // sent.
  const std::string& sub = args[0];
  const size_t operands = args.size() - 1;
  std::string why;
  if (sub == "read") {
    if (operands != 2) return context.Usage("read takes ADDR COUNT");
    const auto address = ParseNumber(args[1]);
    const auto count = ParseNumber(args[2]);
    // The empty optional is tested first, because dereferencing it would be undefined.
    if (!address || *address > 255) return context.Usage("ADDR must be a number 0..255: " + args[1]);
    // A read sends nothing but the header, and the count also becomes the payload size that Talk
    // insists on.
    if (!count || *count < 1 || *count > kReadLimit)
      return context.Usage("COUNT must be a number 1..500 (the driver reads at most 500 bytes): " + args[2]);
    *request = {kReadBytes, Header(*address, *count), true, true, static_cast<unsigned>(*address), *count};
  } else if (sub == "write") {
    if (operands < 2) return context.Usage("write takes ADDR HEXBYTES");
    const auto address = ParseNumber(args[1]);
    if (!address || *address > 255) return context.Usage("ADDR must be a number 0..255: " + args[1]);
    Bytes bytes;
    // Takes everything from the third argument on, so the bytes may be given unquoted: write 16 de
    // ad be ef.
    if (!ParseHexBytes(args, 2, &bytes, &why)) return context.Usage(why);
    if (bytes.empty() || bytes.size() > kPayloadCapacity) return context.Usage("write takes 1 to 508 bytes");
    // The header carries the payload's length, without its own four bytes: write 16 deadbeef sends
    // 10 00 04 00 de ad be ef.
    Bytes data = Header(*address, bytes.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
    *request = {kWriteBytes, data, true, false, static_cast<unsigned>(*address), 0};
  } else if (sub == "read-id") {
    if (operands != 0) return context.Usage("read-id takes no operands");
    *request = {kReadId, {}, false, true, kIdAddress, kIdBytes};
  } else if (sub == "write-id") {
    Bytes bytes;
    if (operands < 1) return context.Usage("write-id takes HEXBYTES (4 bytes)");
    if (!ParseHexBytes(args, 1, &bytes, &why)) return context.Usage(why);
    if (bytes.size() != kIdBytes) return context.Usage("write-id takes exactly 4 bytes");
    // The header stays zero because the command number alone selects addresses 4..7. The address
    // put in the request is not sent.
    Bytes data = Header(0, 0);
    data.insert(data.end(), bytes.begin(), bytes.end());
    *request = {kWriteId, data, true, false, kIdAddress, 0};
  } else if (sub == "read-list") {
    // The length of the list is not known beforehand, so expected stays 0 and Talk accepts any
    // payload length.
    if (operands != 0) return context.Usage("read-list takes no operands");
    *request = {kReadList, {}, false, true, kListAddress, 0};
  } else if (sub == "write-list") {
    Bytes bytes;
    if (operands < 1) return context.Usage("write-list takes HEXBYTES ('' for an empty list)");
    if (!ParseHexBytes(args, 1, &bytes, &why)) return context.Usage(why);
    // This check must come before the loop below, which reads bytes[i + 1].
    if (bytes.size() % 2 != 0) return context.Usage("write-list takes whole 16-bit words (an even number of bytes)");
    // The 2 keeps room for the closing ff ff, which is not part of the data built here. 253 words
    // are 506 bytes and just fit with it; 254 words would need 510.
    if (bytes.size() + 2 > kPayloadCapacity) return context.Usage("write-list takes at most 253 words");
    // Steps by whole words, so only an aligned ff ff is refused: 00 ff ff 00 is the two words 00
    // ff and ff 00 and passes.
    for (size_t i = 0; i < bytes.size(); i += 2)
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xFF)
        return context.Usage("the word ff ff ends the list; it cannot be one of its words");
    // An empty list sends just these four zero bytes.
    Bytes data = Header(0, 0);
    data.insert(data.end(), bytes.begin(), bytes.end());
    *request = {kWriteList, data, true, false, kListAddress, 0};
  } else {
    return context.Usage("unknown subcommand '" + sub + "'");
  }
  return kExitSuccess;
}

void PrintBytes(CommandContext& context, unsigned address, const uint8_t* bytes, size_t count) {
  // The JSON form gives the start address once and leaves the wrapping to the reader. With no
  // bytes it prints an empty array, while the text form prints nothing.
  if (context.options.json) {
    context.out << "{\"address\": " << address << ", \"bytes\": [";
    // Without the conversion to unsigned the stream would write each byte as a character.
    for (size_t i = 0; i < count; ++i) context.out << (i ? ", " : "") << unsigned(bytes[i]);
    context.out << "]}\n";
    return;
  }
  // Twenty bytes from address 250 give a line "00fa:" with 16 bytes and a line "000a:" with the
  // other 4, since 250 + 16 = 266 wraps to 10.
  for (size_t line = 0; line < count; line += kBytesPerLine) {
    // Addresses wrap as the memory's pointer does.
    context.out << Hex4((address + line) & 0xFF) << ":";
    for (size_t i = line; i < std::min(count, line + kBytesPerLine); ++i) context.out << " " << Hex2(bytes[i]);
    context.out << "\n";
  }
}

int ServiceModeOff(CommandContext& context, const std::string& sensor) {
  // Spelled in the .reg form, which `orbcam registry set` accepts. The single quotes in the
  // printed command keep a shell from splitting the path at its space or treating the backslashes
  // as escapes.
  const std::string key = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\"
                          "KESTREL\\ORB700\\DefaultSettings\\" + sensor;
  context.err << "orbcam eeprom: the service mode is off: \"APInterfaceEnable\" is 0 in the " << sensor
              << " defaults.\n"
              << "  Set it (video stays off while it is set) and start the camera again:\n"
              << "    orbcam registry set '" << key << "' APInterfaceEnable dword:00000001\n"
              << "  and back to normal with dword:00000000.\n";
  return kExitFailure;
}

// `silence`: what it means when the driver does not answer.
int Talk(CommandContext& context, host::RegistryStore& store, const Request& request, std::chrono::seconds patience,
         const std::string& silence) {
  std::string key, why;
  // Looked up only once a driver is hosted, here or in another process; both calls in Run keep to
  // that order.
  if (!FindDeviceSettingsKey(store, &key, &why)) return context.Fail(STATUS_NO_SUCH_DEVICE, why);
  context.Info("service-mode commands go to " + key);
  ServiceClient client(store, key, patience);
  const ServiceAnswer answer = client.Execute(request.command, request.sendsData ? &request.data : nullptr,
                                              request.readsData);
  const std::string seconds = std::to_string(patience.count()) + " s";
  // Only Done leaves the switch without returning, so the result and the data are looked at for a
  // finished exchange alone.
  switch (answer.outcome) {
    case ServiceAnswer::Outcome::Busy:
      return context.Fail(STATUS_IO_TIMEOUT, "another client's command is still pending (\"CMDStatus\" stayed 1 for " +
                                                 seconds + ")");
    case ServiceAnswer::Outcome::NoAnswer:
      return context.Fail(STATUS_IO_TIMEOUT, "no driver answered within " + seconds + ": " + silence);
    case ServiceAnswer::Outcome::RegistryFailure:
      return context.Fail(answer.status, "the registry exchange with the driver failed");
    case ServiceAnswer::Outcome::Done:
      break;
  }
  // The client sends only well-formed commands, so a refusal means the memory stayed silent on the
  // camera's bus: there is none, or the camera went away meanwhile.
  if (answer.result != 0)
    return context.Fail(STATUS_IO_DEVICE_ERROR, "the driver could not carry out the command (\"CMDResult\" " +
                                                    std::to_string(answer.result) +
                                                    "): the configuration memory does not answer (the camera has "
                                                    "none, or it was removed)");
  // A write is finished once the result code is 0; its answer's data is not examined.
  if (!request.readsData) {
    context.Info("done");
    return kExitSuccess;
  }
  // A read of 16 bytes must bring exactly 4 + 16 = 20; read-list, with expected 0, needs just the
  // header. The minimum also keeps the unsigned subtraction in the PrintBytes call from wrapping
  // round.
  if (answer.data.size() < kHeaderBytes || (request.expected != 0 && answer.data.size() != kHeaderBytes + request.expected))
    return context.Fail(STATUS_IO_DEVICE_ERROR, "the driver's answer has " + std::to_string(answer.data.size()) +
                                                    " bytes of \"Data\", not the " +
                                                    std::to_string(kHeaderBytes + request.expected) + " expected");
  PrintBytes(context, request.address, answer.data.data() + kHeaderBytes, answer.data.size() - kHeaderBytes);
  return kExitSuccess;
}

int Run(CommandContext& context, const std::vector<std::string>& given) {
  std::vector<std::string> args;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  for (size_t i = 0; i < given.size(); ++i) {
    // Recognised at any position, even between hex digits, and the last one given wins. The option
    // and its number are removed here, so ParseRequest never counts them as operands.
    if (given[i] == "--timeout") {
      const auto value = i + 1 < given.size() ? ParseNumber(given[i + 1]) : std::nullopt;
      // The upper bound also makes the conversion to int lossless. A --timeout at the end of the
      // line has no value and lands here too.
      if (!value || *value < 1 || *value > 3600) return context.Usage("--timeout takes SECONDS, 1..3600");
      timeoutSeconds = static_cast<int>(*value);
      ++i;
    } else {
      args.push_back(given[i]);
    }
  }
  if (args.empty()) return context.Usage("which subcommand: read, write, read-id, write-id, read-list, write-list?");
  Request request;
  int status = ParseRequest(context, args, &request);
  if (status != kExitSuccess) return status;

  host::RegistryStore* store = context.Registry();
  if (store == nullptr) return kExitFailure;
  // The sensor whose defaults decide the service mode: that of the camera another process hosts,
  // else the one --device names.
  host::HostLockHolder holder;
  // Decides both whose sensor is checked and whether a session is opened below.
  const bool hosted = host::HostLock::QueryHolder(context.options.registryPath, &holder);
  std::string sensor = hosted ? SensorKeyNameOfDevice(HostedDevice(holder.description)) : std::string();
  // Also reached when a host exists but its description leads to no known sensor.
  if (sensor.empty()) sensor = SensorKeyNameOfDevice(context.options.device);
  if (sensor.empty())
    return context.Usage("--device " + context.options.device + " names no camera the service mode knows");
  // An empty result means the value is missing, which is reported differently from a value of 0.
  const std::optional<unsigned long> mode = ServiceModeDefault(*store, sensor);
  if (!mode)
    return context.Fail(STATUS_OBJECT_NAME_NOT_FOUND,
                        "\"APInterfaceEnable\" is missing from " + SensorDefaultsKey(sensor) +
                            " (orbcam registry reset writes the installation data again)");
  // Tested before a session is opened, so the camera is not started for a command that could not
  // be answered.
  if (*mode == 0) return ServiceModeOff(context, sensor);

  const std::chrono::seconds patience(timeoutSeconds);
  if (hosted) {
    // A pid of 0 means the holder's process number is not known.
    std::string who = holder.pid != 0 ? "process " + std::to_string(holder.pid) : std::string("another process");
    if (!holder.description.empty()) who += " (" + holder.description + ")";
    context.Info("the camera is hosted by " + who);
    return Talk(context, *store, request, patience,
                "the camera is hosted by " + who +
                    "; a driver answers only when \"APInterfaceEnable\" was set before it started the camera");
  }
  // Nobody hosts the camera: host it here for the length of the command. Another process may
  // have taken the lock in between; Open then names it.
  CameraSession session;
  // On success the session stays in scope until Talk has returned; closing it earlier would take
  // away the driver that has to answer.
  status = session.Open(context);
  if (status != kExitSuccess) return status;
  return Talk(context, *store, request, patience, "the driver started the camera without its command channel");
}

const Command kEeprom = {
    "eeprom", "eeprom read ADDR COUNT | write ADDR HEXBYTES | read-id | write-id HEXBYTES | read-list | write-list HEXBYTES",
    "read and write the camera's configuration memory in service mode", kHelp, Run};
// Built during static initialisation from kEeprom, which therefore has to be defined above it.
const CommandRegistration kRegistration(kEeprom);

}  // namespace
}  // namespace orbcam
