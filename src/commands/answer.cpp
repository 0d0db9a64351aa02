// answer draft, write, edit: the answer to one question of an application.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace qiv {
namespace {

// Sends the application and field ids, the mode upper-cased by upper_case_value (a failure there
// is kept by take), and the instructions only when given. The instructions go through
// Arguments::text, so @file or - may supply them.
Result<JsonValue> arm(DataContext& cx, const AnswerDraft& c) {
    Arguments a(cx);
    a.put("id", c.app);
    a.put("field_id", c.field);
    a.put("mode", a.take(upper_case_value(c.mode)));
    a.put_if_present("instructions", a.text("instructions", c.instructions));
    return a.call("answer_draft");
}

Result<JsonValue> arm(DataContext& cx, const AnswerWrite& c) {
    Arguments a(cx);
    a.put("id", c.app);
    a.put("field_id", c.field);
    // The answer text is required and read through read_text_value under the flag name "text".
    a.put("text", a.text("text", c.text));
    return a.call("answer_write");
}

Result<JsonValue> arm(DataContext& cx, const AnswerEdit& c) {
    Arguments a(cx);
    a.put("id", c.app);
    a.put("response_id", c.response);
    a.put("text", a.text("text", c.text));
    return a.call("answer_edit");
}

}  // namespace

// The overload of `arm` is chosen by the alternative the variant holds.
Result<JsonValue> run_family(DataContext& cx, const AnswerCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
