// questions parse, save, update, delete, reorder: the questions of one
// application, whose id is sent as `id`.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace qiv {
namespace {

// The questions of a `questions save --input` document: an array as it is,
// or the `fields` member of an object (whatever it holds; the server checks).
Result<JsonValue> questions_value(JsonValue document) {
    if (document.is_array()) return document;
    if (!document.is_object()) return fail(CliError::usage("--input must be an array of questions"));
    auto fields = document.find("fields");
    if (fields == document.end()) return fail(CliError::usage("--input needs a `fields` array"));
    return std::move(*fields);
}

Result<JsonValue> arm(DataContext& cx, const QuestionsParse& c) {
    Arguments a(cx);
    a.put("id", c.app);
    a.put("text", a.text("text", c.text));
    return a.call("questions_parse");
}

Result<JsonValue> arm(DataContext& cx, const QuestionsSave& c) {
    Arguments a(cx);
    JsonValue document = a.take(read_input_json(cx, c.input));
    JsonValue questions = a.ok() ? a.take(questions_value(std::move(document))) : JsonValue();
    a.put("id", c.app);
    a.put("fields", std::move(questions));
    return a.call("questions_save");
}

Result<JsonValue> arm(DataContext& cx, const QuestionsUpdate& c) {
    Arguments a(cx);
    a.put("id", c.app);
    a.put("field_id", c.field);
    a.put_if_present("question", a.text("question", c.question));
    a.put_if_present("help_text", a.text("help-text", c.help_text));
    a.put_if_present("field_type", a.take(normalize_enum_value(c.field_type)));
    a.put_if_present("max_words", optional_integer_value(c.max_words));
    a.put_if_present("max_chars", optional_integer_value(c.max_chars));
    if (c.required) a.put("required", *c.required);
    return a.call("question_update");
}

Result<JsonValue> arm(DataContext& cx, const QuestionsDelete& c) {
    Arguments a(cx);
    a.put("id", c.app);
    a.put("field_id", c.field);
    return a.call("question_delete");
}

Result<JsonValue> arm(DataContext& cx, const QuestionsReorder& c) {
    Arguments a(cx);
    a.put("id", c.app);
    a.put("field_ids", c.fields);
    return a.call("questions_reorder");
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const QuestionsCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
