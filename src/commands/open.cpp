// open: the web page of a kind of object, printed and, when asked for, opened.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "output/output.hpp"

namespace qiv {
namespace {

// Whether a kind's page takes the ID.
enum class IdUse { needed, optional, ignored };

struct WebPage {
    std::string_view kind;  // compared byte for byte
    std::string_view path;  // under the server address
    IdUse id;
};

constexpr std::array web_pages{
    WebPage{"app", "/applications", IdUse::needed},
    WebPage{"application", "/applications", IdUse::needed},
    WebPage{"review", "/reviews", IdUse::needed},
    WebPage{"product", "/products", IdUse::needed},
    WebPage{"obligation", "/obligations", IdUse::needed},
    WebPage{"funding", "/funding", IdUse::optional},
    WebPage{"opportunity", "/funding", IdUse::optional},
    WebPage{"apps", "/applications", IdUse::ignored},
    WebPage{"applications", "/applications", IdUse::ignored},
    WebPage{"reviews", "/reviews", IdUse::ignored},
    WebPage{"products", "/products", IdUse::ignored},
    WebPage{"obligations", "/obligations", IdUse::ignored},
    WebPage{"memory", "/memory", IdUse::ignored},
    WebPage{"company", "/company", IdUse::ignored},
    WebPage{"dashboard", "/dashboard", IdUse::ignored},
    WebPage{"settings", "/settings", IdUse::ignored},
    WebPage{"team", "/settings", IdUse::ignored},
    WebPage{"keys", "/settings", IdUse::ignored},
};

// The page's path, the ID (unchanged) after a slash where the kind takes
// one; nothing for an unknown kind, or one that needs an ID and has none.
std::optional<std::string> web_link_path(std::string_view kind, const OptText& id) {
    for (const WebPage& page : web_pages) {
        if (page.kind != kind) continue;
        if (page.id == IdUse::ignored || (page.id == IdUse::optional && !id)) return std::string(page.path);
        if (!id) return std::nullopt;
        return std::string(page.path) + "/" + *id;
    }
    return std::nullopt;
}

CliError unknown_open_kind_error(std::string_view kind, bool id_given) {
    return CliError::usage("don't know how to open " + framed(kind) + (id_given ? "" : " without an id"));
}

}  // namespace

Result<CommandResult> run_family(DataContext& cx, const OpenArgs& c) {
    const std::optional<std::string> path = web_link_path(c.kind, c.id);
    if (!path) return fail(unknown_open_kind_error(c.kind, c.id.has_value()));
    const std::string url = cx.server() + *path;
    if (c.browser && cx.interactive() && cx.open_browser(url)) print_note(cx.output(), "Opened in your browser.");
    // A cut link would lead nowhere: the listing shows it whole.
    return CommandResult(JsonValue{{"url", url}}, {.listing = ListingValues::whole});
}

}  // namespace qiv
