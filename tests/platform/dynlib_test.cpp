/*
 * Tests the run-time loading of libcurl, ICU, libcrypto and the GLib and libsecret stack. Each
 * loader returns a lasting ApiLoad that holds either a pointer to a table of function pointers or
 * an error text. ICU is tried release by release through a list of major versions, and load_icu
 * takes that list directly so the search can be driven here. Hints for a missing library are
 * checked against the packages dpkg records as installing each file.
 */
#include "platform/dynlib.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto_api.hpp"
#include "platform/curl_api.hpp"
#include "platform/icu_api.hpp"
#include "platform/install_hints.hpp"
#include "platform/keyring_api.hpp"

namespace qiv {
namespace {

// Every slot of a table is filled once its loader succeeded.
#define QIV_EXPECT_BOUND(field, symbol) EXPECT_NE(api.field, nullptr) << QIV_STR(symbol);

// The libraries the program opens at run time are on this machine and have
// every function it looks up (a misspelt name fails here, not for a user).
TEST(DynLib, EveryLoaderResolvesAllItsFunctions) {
    // The loaders return references to a lasting ApiLoad, so success is asserted before
    // dereferencing twice: once for the pointer held, once for the table.
    const ApiLoad<CurlApi>& curl = curl_api();
    ASSERT_TRUE(curl.has_value()) << curl.error();
    {
        const CurlApi& api = **curl;
        // Each list macro expands QIV_EXPECT_BOUND once per field and symbol pair, so a slot added
        // to a list is checked here without changing the test.
        QIV_CURL_FUNCTIONS(QIV_EXPECT_BOUND)
    }

    const ApiLoad<IcuApi>& icu = icu_api();
    ASSERT_TRUE(icu.has_value()) << icu.error();
    {
        const IcuApi& api = **icu;
        QIV_ICU_FUNCTIONS(QIV_EXPECT_BOUND)
        QIV_ICU_IDNA_FUNCTIONS(QIV_EXPECT_BOUND)
        EXPECT_EQ(api.major, U_ICU_VERSION_MAJOR_NUM);
    }

    const ApiLoad<KeyringApi>& keyring = keyring_api();
    ASSERT_TRUE(keyring.has_value()) << keyring.error();
    {
        const KeyringApi& api = **keyring;
        QIV_GLIB_FUNCTIONS(QIV_EXPECT_BOUND)
        QIV_GOBJECT_FUNCTIONS(QIV_EXPECT_BOUND)
        QIV_GIO_FUNCTIONS(QIV_EXPECT_BOUND)
        QIV_SECRET_FUNCTIONS(QIV_EXPECT_BOUND)
    }

    const ApiLoad<CryptoApi>& crypto = crypto_api();
    ASSERT_TRUE(crypto.has_value()) << crypto.error();
    {
        const CryptoApi& api = **crypto;
        QIV_CRYPTO_FUNCTIONS(QIV_EXPECT_BOUND)
    }

    // The same table every time: each library is loaded once.
    EXPECT_EQ(&curl_api(), &curl);
    // Both the object returned and the table pointer it holds stay the same across calls, so a
    // second call does not reload.
    EXPECT_EQ(*curl_api(), *curl);
}

// ICU is looked for under every major version of the range, the one of the
// headers first, and its functions under the names of the release found.
TEST(DynLib, IcuOfAnyReleaseIsLookedFor) {
    EXPECT_EQ(icu_library_name(72), "libicuuc.so.72");
    EXPECT_EQ(icu_library_name(104), "libicuuc.so.104");
    EXPECT_EQ(icu_symbol_name("u_strToUpper", 74), "u_strToUpper_74");

    // Expected order, with a range of 70 to 80 and headers of 74: 74, then 80 down to 75, then 73
    // down to 70, eleven entries with none repeated.
    const std::vector<int> majors = icu_majors_to_try();
    ASSERT_EQ(majors.size(), static_cast<std::size_t>(icu_newest_major - icu_oldest_major + 1));
    EXPECT_EQ(majors.front(), U_ICU_VERSION_MAJOR_NUM);
    EXPECT_TRUE(std::is_sorted(majors.begin() + 1, majors.end(), std::greater<>()));
    EXPECT_EQ(std::set<int>(majors.begin(), majors.end()).size(), majors.size());
    // When the headers are of the newest release, it leads the list and the next one tried is one
    // below it.
    EXPECT_EQ(majors[1], U_ICU_VERSION_MAJOR_NUM == icu_newest_major ? icu_newest_major - 1 : icu_newest_major);
}

TEST(DynLib, IcuIsFoundPastReleasesThatAreNotInstalled) {
    const int installed = U_ICU_VERSION_MAJOR_NUM;
    // load_icu walks the list in order and keeps the first release that opens, so entries before
    // the installed one are skipped when absent and installed - 1 is never reached.
    const std::vector<int> majors = {icu_newest_major, installed + 1, installed, installed - 1};
    IcuApi api;
    const ApiLoad<IcuApi> loaded = load_icu(majors, api);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, &api);
    EXPECT_EQ(api.major, installed);
    QIV_ICU_FUNCTIONS(QIV_EXPECT_BOUND)
    // Bound under the release's own names.
    void* library = *open_library(icu_library_name(installed).c_str());
    // A direct dlsym of the suffixed name in that same library shows the slot holds that release's
    // own function.
    EXPECT_EQ(reinterpret_cast<void*>(api.str_to_lower),
              ::dlsym(library, icu_symbol_name("u_strToLower", installed).c_str()));
}

TEST(DynLib, NoInstalledIcuIsAnError) {
    // Neither entry is present, yet the message names the whole supported range rather than the
    // releases tried.
    const std::vector<int> majors = {icu_newest_major, 3};
    IcuApi api;
    const ApiLoad<IcuApi> loaded = load_icu(majors, api);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "none of libicuuc.so." + std::to_string(icu_oldest_major) + " to libicuuc.so." +
                                  std::to_string(icu_newest_major) + " is installed");
    EXPECT_EQ(api.str_to_upper, nullptr);
    EXPECT_FALSE(load_icu({}, api).has_value());
}

TEST(DynLib, CryptoNameCarriesTheVersionOfTheHeaders) {
    EXPECT_EQ(std::string(crypto_soname), "libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR));
}

// The package that the hint of a missing library names installs it under
// the name that is opened, or that libcurl opens (checked where dpkg keeps
// its file lists).
TEST(DynLib, TheHintedPackagesInstallTheOpenedLibraries) {
    namespace fs = std::filesystem;
    const fs::path lists = "/var/lib/dpkg/info";
    if (!fs::is_directory(lists)) GTEST_SKIP() << "no dpkg file lists here";
    // libssl.so.3 is listed though the program does not open it, because the hints also cover
    // files libcurl loads in turn.
    for (const std::string& file : {std::string(curl_soname), std::string(crypto_soname), std::string("libssl.so.3"),
                                   icu_library_name(U_ICU_VERSION_MAJOR_NUM), std::string(glib_soname),
                                   std::string(gobject_soname), std::string(gio_soname), std::string(secret_soname)}) {
        const std::optional<std::string> package = library_package(file);
        ASSERT_TRUE(package) << file;
        // The leading slash makes the match end at a whole file name, so a list holding only a
        // longer name that ends in the same text does not count.
        const std::string library = "/" + file;
        bool installs = false;
        for (const fs::directory_entry& entry : fs::directory_iterator(lists)) {
            const std::string name = entry.path().filename().string();
            // "libcurl4.list", or "libcurl4:amd64.list" for a package of one architecture.
            if (!name.ends_with(".list") || !(name == *package + ".list" || name.starts_with(*package + ":"))) continue;
            std::ifstream list(entry.path());
            for (std::string line; std::getline(list, line);) installs = installs || line.ends_with(library);
        }
        EXPECT_TRUE(installs) << *package << " installs no " << file;
    }
}

TEST(DynLib, ResolvedFunctionsWork) {
    const IcuApi& icu = **icu_api();
    const UChar lower[] = {u'q', u'i', u'v'};
    UChar upper[3] = {};
    UErrorCode status = U_ZERO_ERROR;
    // The call returns the length of the result, three UTF-16 units, with the output buffer
    // exactly that size.
    EXPECT_EQ(icu.str_to_upper(upper, 3, lower, 3, "", &status), 3);
    EXPECT_EQ(upper[0], u'Q');
    const CurlApi& curl = **curl_api();
    EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
    const CryptoApi& crypto = **crypto_api();
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int size = 0;
    // Returns 1 on success; the digest is then checked by its size and by its first and last bytes
    // against the known SHA-256 of the text.
    EXPECT_EQ(crypto.digest("abc", 3, digest, &size, crypto.sha256(), nullptr), 1);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

TEST(DynLib, MissingLibraryOrSymbolIsAnError) {
    auto missing = open_library("libqiv-no-such-library.so.1");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("libqiv-no-such-library.so.1"), std::string::npos) << missing.error();

    auto curl = open_library(curl_soname);
    ASSERT_TRUE(curl.has_value()) << curl.error();
    // Opening curl first means the failed bind below comes from the symbol, not from a missing
    // library.
    SymbolBinder binder(curl_soname);
    decltype(&curl_easy_init) init = nullptr;
    decltype(&curl_easy_init) bogus = nullptr;
    decltype(&curl_easy_init) after = nullptr;
    binder.bind(init, "curl_easy_init");
    EXPECT_NE(init, nullptr);
    EXPECT_TRUE(binder.result().has_value());
    binder.bind(bogus, "curl_easy_no_such_function");
    binder.bind(after, "curl_easy_init");  // skipped once a lookup failed
    EXPECT_EQ(bogus, nullptr);
    EXPECT_EQ(after, nullptr);
    // The result keeps the error of the failed lookup, naming that symbol, even though a later
    // bind was attempted.
    ASSERT_FALSE(binder.result().has_value());
    EXPECT_NE(binder.result().error().find("curl_easy_no_such_function"), std::string::npos)
        << binder.result().error();
}

}  // namespace
}  // namespace qiv
