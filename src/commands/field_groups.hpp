// The field groups of the records that are created and changed with a whole
// group of flags: products, storylines, funding opportunities, obligations.
// Each builder starts the arguments from the group's --input object, then
// puts every flag that was given, in the order of the group, replacing an
// --input member of the same key.
#pragma once

#include <string_view>
#include <vector>

#include "cli_args/commands.hpp"
#include "commands/arguments.hpp"

namespace qiv {

void product_fields_json(Arguments& args, const ProductFields& fields);
void storyline_fields_json(Arguments& args, const StorylineFields& fields);
void opportunity_fields_json(Arguments& args, const OpportunityFields& fields);
// Resolves the owner, then each watcher, one lookup each.
void obligation_fields_json(Arguments& args, const ObligationFields& fields);

// The flags of a product field group that read standard input, in reading order.
std::vector<std::string_view> product_fields_stdin(const ProductFields& fields);

}  // namespace qiv
