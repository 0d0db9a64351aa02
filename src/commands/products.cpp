// products list, get, create, update, archive.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"
#include "commands/field_groups.hpp"
#include "commands/paging.hpp"

namespace qiv {
namespace {

Result<JsonValue> arm(DataContext& cx, const ProductsList& c) {
    // An empty object is passed, so the list takes only the paging keys.
    return list_paged(cx, "products_list", JsonValue::object(), c.paging);
}

Result<JsonValue> arm(DataContext& cx, const ProductsGet& c) {
    Arguments a(cx);
    // a.product turns the product argument into the id that is sent.
    a.put("id", a.product(c.product));
    return a.call("product_get");
}

Result<JsonValue> arm(DataContext& cx, const ProductsCreate& c) {
    Arguments a(cx);
    product_fields_json(a, c.fields);
    return a.call("product_create");
}

Result<JsonValue> arm(DataContext& cx, const ProductsUpdate& c) {
    Arguments a(cx);
    // The flags are input, description and traction, each included only when it reads standard
    // input.
    a.single_stdin(product_fields_stdin(c.fields));  // before the lookup
    // The resolved id is kept so that both the version lookup and the id key use the same value.
    const std::string id = a.product(c.product);
    product_fields_json(a, c.fields);
    a.put("version", a.version("product_get", with_id(id), c.version));
    a.put("id", id);
    return a.call("product_update");
}

Result<JsonValue> arm(DataContext& cx, const ProductsArchive& c) {
    Arguments a(cx);
    a.put("id", a.product(c.product));
    return a.call("product_archive");
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const ProductsCommand& command) {
    // The visit calls the arm overload for the alternative the command holds.
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
