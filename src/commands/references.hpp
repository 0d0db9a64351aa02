// Products and team members named the way people remember them: a product by
// id, slug or name, a member by id, name or e-mail. A UUID is taken as the id
// without asking the server; anything else is looked up in the whole list,
// page by page, keeping of each page only what matches.
#pragma once

#include <string>
#include <string_view>

#include "commands/data_context.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"

namespace qiv {

// The product's id. Errors: NOT_FOUND "no product called `{}`" (hint "see
// `qiv products list`", with the run's --remote and -w, so that it lists the
// same workspace; when the walk stopped at its cap, the message goes on
// " among the first 10,000; use its id"), USAGE "`{}` matches several
// products; pass its id", UNAVAILABLE "unreadable response: the product
// called `{}` has no id" when the one match has no text id or an empty one,
// and the failures of the products_list walk and of the matching.
Result<std::string> resolve_product(DataContext& cx, std::string_view reference);

// The member's id, with the same errors naming a "team member" (hint "see
// `qiv team list`", USAGE "`{}` matches several members; pass their id"), and
// the failures of the team_list walk and of the matching.
Result<std::string> resolve_member(DataContext& cx, std::string_view reference);

// `needle` is the reference trimmed and lower-cased. A product matches by
// its slug exactly or by its lower-cased name; a member by its lower-cased
// name or e-mail. Lower-casing non-ASCII text needs ICU: the LOCAL error of
// to_lower without it.
Result<bool> matches_slug_or_name(const JsonValue& item, std::string_view needle);
Result<bool> matches_name_or_email(const JsonValue& item, std::string_view needle);

}  // namespace qiv
