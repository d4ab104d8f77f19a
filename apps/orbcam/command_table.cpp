#include <algorithm>
#include <string>

#include "apps/orbcam/command.h"

namespace orbcam {
namespace {

// Filled during static initialization by the command files; a function-local table so that its
// construction comes before the first registration whatever the link order.
std::vector<const Command*>& Table() {
  static std::vector<const Command*> table;
  return table;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) { Table().push_back(&command); }

std::vector<const Command*> Commands() {
  std::vector<const Command*> commands = Table();
  std::sort(commands.begin(), commands.end(),
            [](const Command* a, const Command* b) { return std::string_view(a->name) < std::string_view(b->name); });
  return commands;
}

const Command* FindCommand(std::string_view name) {
  for (const Command* command : Table())
    if (name == command->name) return command;
  return nullptr;
}

}  // namespace orbcam
