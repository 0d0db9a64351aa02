// Whether this run may ask the person at the terminal anything.
#pragma once

namespace qiv {

// False with --no-input (`no_input`), or when CI or QIV_NO_INPUT is present
// (any value, the empty one too); otherwise true exactly when standard input
// is a terminal. Nothing is cached: every call looks again.
bool may_prompt(bool no_input);

}  // namespace qiv
