/*
 * Tests the catalogue client against a local HTTP server and the JSON decoders against literal
 * texts. Client tests register replies, start the server, point a client at its address and then
 * check the decoded result or the kind of error. Some let discover_feeds fill in the feed
 * addresses; others assign one directly to reach a single request. Decoder tests skip the network
 * and also hold the fast file list reader to the results of the tree decoder. The first test
 * depends on no request having been made earlier in the process.
 */
#include "core/src/api.h"
#include "core/src/file_list_reader.h"
#include "tests/support/local_server.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h> // also each platform's socket headers
#include <mutex>
#include <sstream>
#include <thread>

namespace velkyn::core {
namespace {

using velkyn::testing::LocalServer;

// Builds one file list entry as JSON; doubled braces are how fmt writes a literal brace. The date
// goes in without quotes, so a test can pass any JSON token, such as -1, 1.5 or a quoted string.
// The extra text lands after the last key and must therefore begin with a comma. Coming last, it
// can also repeat a key that the entry already has.
std::string file_list_item(std::string_view extra = "", std::string_view date = "1708000000123") {
    return fmt::format(R"({{"UID":"12","UICATID":"23","UIVersion":"1.2","UIDate":{},"UIName":"Foo",
        "UIAuthorName":"Bar","UIFileInfoURL":"https://www.esoui.com/downloads/info12-Foo.html",
        "UIDownloadTotal":"100","UIDownloadMonthly":"5","UIFavoriteTotal":"3","UIDir":["Foo"]{}}})",
                       date, extra);
}

// Builds one file details entry. Only the UID varies, which is enough to tell two entries apart.
std::string details_item(std::string_view uid) {
    return fmt::format(R"({{"UID":"{}","UICATID":"23","UIVersion":"1.2","UIDate":1708000000000,"UIMD5":"abc",
        "UIFileName":"Foo.zip","UIDownload":"http://x/Foo.zip","UIPending":"0","UIName":"Foo",
        "UIAuthorName":"Bar","UIDescription":"[b]hi[/b]","UIChangeLog":"","UIHitCount":"9",
        "UIHitCountMonthly":"1","UIFavoriteTotal":"3"}})",
                       uid);
}

// Whether libcurl is mapped into this process.
bool curl_loaded() {
    // Linux lists the files mapped into the process here, one mapping per line with its path at
    // the end, so a loaded library shows up by name.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libcurl") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Creating a client makes no request, so the process (the window's start) does without libcurl until
// the first one. The first test here, so that no other request of this process came before it.
TEST(HttpClient, OpensItsLibraryWithTheFirstRequest) {
    LocalServer local;
    local.reply("/list.json", "[]");
    local.start();
    CatalogueClient client(Endpoints{local.url("/v3")});
    // The client already exists at this point, so the check covers its construction as well.
    EXPECT_FALSE(curl_loaded());
    auto reply = client.http()->get(local.url("/list.json"));
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->body, "[]");
    // The same probe must now find the library. Without this, the earlier check would also pass if
    // the probe could never see it.
    EXPECT_TRUE(curl_loaded());
}

TEST(CatalogueClient, DiscoversTheFourFeedsThroughTheFirstEsoGame) {
    LocalServer local;
    // The entries around the right one are decoys: taking the first game would give "wrong", and
    // taking the last ESO entry would give "second".
    local.reply("/v3/globalconfig.json",
                R"({"GAMES":[{"GameID":"WOW","GameConfig":"wrong"},{"GameID":"ESO","GameConfig":")" +
                    local.url("/v3/game/ESO/gameconfig.json") +
                    R"("},{"GameID":"ESO","GameConfig":"second"}]})");
    // "X" has a number where the feeds have texts, so an unknown key must not make the decoding
    // fail.
    local.reply(
        "/v3/game/ESO/gameconfig.json",
        R"({"APIFeeds":{"FileList":"fl","FileDetails":"fd/","ListFiles":"lf","CategoryList":"cl","X":1}})");
    local.start();
    CatalogueClient client(Endpoints{local.url("/v3")});
    // One call makes both requests: it reads the global config, finds the game config address
    // there and fetches the feeds from it.
    ASSERT_TRUE(client.discover_feeds().has_value());
    EXPECT_EQ(client.game_config, local.url("/v3/game/ESO/gameconfig.json"));
    EXPECT_EQ(client.file_list, "fl");
    EXPECT_EQ(client.file_details, "fd/");
    EXPECT_EQ(client.list_files, "lf");
    EXPECT_EQ(client.category_list, "cl");
    EXPECT_EQ(local.user_agent(), kDefaultUserAgent);
    EXPECT_EQ(local.accept(), "*/*");
}

TEST(CatalogueClient, NoEsoGameMeansNoGameConfigToFetch) {
    LocalServer local;
    local.reply("/v3/globalconfig.json", R"({"GAMES":[{"GameID":"WOW","GameConfig":"x"}]})");
    local.start();
    CatalogueClient client(Endpoints{local.url("/v3")});
    const auto result = client.discover_feeds();
    ASSERT_FALSE(result.has_value());
    // The request itself succeeded. The kind is the one for a missing address, because no ESO
    // entry supplied one.
    EXPECT_EQ(result.error().kind, ErrorKind::ApiGetUrl);
    EXPECT_TRUE(client.game_config.empty());
}

TEST(CatalogueClient, FailureKinds) {
    LocalServer local;
    local.reply("/upstream.json", R"({"ERROR":"Invalid file id"})", 404);
    local.reply("/html.json", "<html><body>Internal error</body></html>", 500, "text/html");
    local.reply("/notfound-but-valid.json", "[]", 404);
    local.reply("/badtype.json", R"([{"UICATID":"1"}])");
    local.server().Get("/cut.json", [](const httplib::Request&, httplib::Response& response) {
        // The reply announces 100000 bytes. The first call, at offset 0, sends 1000 of them; the
        // next, at offset 1000, returns false, which drops the connection with the body
        // unfinished.
        response.set_content_provider(100000, "application/json",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) {
                                              return false; // hang up half-way through the body
                                          }
                                          const std::string part(1000, ' ');
                                          sink.write(part.data(), part.size());
                                          return true;
                                      });
    });

    local.start();
    CatalogueClient client(Endpoints{local.url("/v3")});
    // Setting the feed address by hand skips discovery. Each get_categories call uses the current
    // value, so one client can go through all the cases.
    client.category_list = local.url("/upstream.json");
    auto categories = client.get_categories();
    ASSERT_FALSE(categories.has_value());
    // When the body carries the site's own error text, the message quotes that text and not the
    // status 404.
    EXPECT_EQ(categories.error().to_string(),
              "AddOn site returned error 'Invalid file id' for url " + local.url("/upstream.json"));

    client.category_list = local.url("/html.json");
    categories = client.get_categories();
    ASSERT_FALSE(categories.has_value());
    // HTML holds no ERROR text to quote, so the failure is reported as a body that could not be
    // decoded.
    EXPECT_EQ(categories.error().kind, ErrorKind::ApiDeserialize);

    client.category_list = local.url("/notfound-but-valid.json");
    categories = client.get_categories();
    ASSERT_TRUE(categories.has_value()) << "the status code is not examined";
    EXPECT_TRUE(categories->empty());

    client.category_list = local.url("/badtype.json");
    categories = client.get_categories();
    ASSERT_FALSE(categories.has_value());
    EXPECT_EQ(categories.error().kind, ErrorKind::ApiDeserialize);
    // The entry has an id but no title. The message must name the missing field, so that a change
    // in the feed can be recognised from it.
    EXPECT_NE(categories.error().to_string().find("UICATTitle"), std::string::npos);

    client.category_list = local.url("/cut.json");
    categories = client.get_categories();
    ASSERT_FALSE(categories.has_value());
    // A body that ends early has its own kind, apart from a complete body with the wrong content.
    EXPECT_EQ(categories.error().kind, ErrorKind::ApiParseResponse);

    // An empty address, as before discovery, must end in an error and not in an empty list.
    client.category_list = "";
    categories = client.get_categories();
    ASSERT_FALSE(categories.has_value());
    EXPECT_EQ(categories.error().kind, ErrorKind::ApiGetUrl);
}

TEST(CatalogueClient, UnreachableServerIsApiGetUrlWithUnknownStatus) {
    // A port that was just free and now has nobody listening on it.
    int port = 0;
    {
        // The port in the zeroed address is 0, which asks the system to choose a free one, and
        // getsockname then reads which it was. The socket never listens and is closed before the
        // client connects, so the connection is refused.
        const socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
#ifdef _WIN32
        ::closesocket(fd);
#else
        ::close(fd);
#endif
    }
    CatalogueClient client(Endpoints{"http://127.0.0.1:" + std::to_string(port) + "/v3"});
    const auto result = client.discover_feeds();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::ApiGetUrl);
    // No HTTP reply arrived, so there is no status to print and "Unknown" stands in its place.
    // Only the start is compared because the port differs from run to run.
    EXPECT_TRUE(result.error().to_string().starts_with("Error 'Unknown' getting url http://127.0.0.1:"))
        << result.error().to_string();
}

TEST(CatalogueClient, FileDetailsUsesTheFirstElementAndRejectsAnEmptyArray) {
    LocalServer local;
    // Two entries with different ids show which one is taken.
    local.reply("/fd/12.json", "[" + details_item("12") + "," + details_item("13") + "]");
    local.reply("/fd/7.json", "[]");
    local.start();
    CatalogueClient client(Endpoints{local.url("/v3")});
    // The address is a prefix with its slash at the end; the id and ".json" are appended, so id 12
    // requests /fd/12.json.
    client.file_details = local.url("/fd/");
    const auto details = client.get_file_details(12);
    ASSERT_TRUE(details.has_value()) << details.error().to_string();
    EXPECT_EQ(details->UID, "12");
    EXPECT_EQ(details->UIDescription, "[b]hi[/b]");

    const auto empty = client.get_file_details(7);
    ASSERT_FALSE(empty.has_value());
    // An empty array is valid JSON and decodes without error, so the client has to turn it into a
    // failure itself. The message names the full address.
    EXPECT_EQ(empty.error().to_string(), "Empty response from url " + local.url("/fd/7.json"));
}

TEST(CatalogueDecoding, FileListRules) {
    struct Case {
        std::string name;
        std::string text;
        bool ok;
        std::string reason;
    };
    // The reason is a part of the expected message, empty for accepted texts. The two bad dates
    // fail differently: -1 is out of range at once, while 9223372036854775807 still fits a signed
    // 64-bit integer but gives no valid date.
    const Case cases[] = {
        {"plain", "[" + file_list_item() + "]", true, ""},
        {"null optional lists",
         "[" + file_list_item(R"(,"UICompatibility":null,"UIIMG_Thumbs":null,"UIIMGs":null)") + "]", true,
         ""},
        {"negative date", "[" + file_list_item("", "-1") + "]", false, "timestamp out of range"},
        {"date past any calendar", "[" + file_list_item("", "9223372036854775807") + "]", false,
         "invalid timestamp"},
        {"fractional date", "[" + file_list_item("", "1.5") + "]", false, "UIDate"},
        {"id as number", R"([{"UID":12}])", false, "UID"},
        {"not an array", "{}", false, "sequence"},
        {"empty", "[]", true, ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_file_list(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.name;
        // A row whose outcome is already wrong was reported above; this guard keeps error() from
        // being read on a successful result.
        if (!c.ok && !parsed.has_value()) {
            EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << c.name << ": " << parsed.error();
        }
    }
    // Written out in full because file_list_item always includes UIDir. Unlike the image and
    // compatibility lists, this one is required.
    const auto missing_dir =
        parse_file_list(R"([{"UID":"1","UICATID":"1","UIVersion":"1","UIDate":0,"UIName":"a",
        "UIAuthorName":"b","UIFileInfoURL":"c","UIDownloadTotal":"1","UIDownloadMonthly":"1","UIFavoriteTotal":"1"}])");
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_NE(missing_dir.error().find("UIDir"), std::string::npos);

    const auto parsed = parse_file_list(
        "[" + file_list_item(R"(,"UICompatibility":[{"version":"10.3","name":"Gold Road"}])") + "]");
    ASSERT_TRUE(parsed.has_value());
    // The trailing 123 shows that the date keeps its milliseconds and is not cut to whole seconds.
    EXPECT_EQ(parsed->at(0).UIDate.time_since_epoch().count(), 1708000000123);
    ASSERT_TRUE(parsed->at(0).UICompatibility.has_value());
    EXPECT_EQ(parsed->at(0).UICompatibility->at(0).name, "Gold Road");
    EXPECT_FALSE(parsed->at(0).UIIMGs.has_value());
}

// The file list has a fast reader in front of the tree decoder. It may decline anything (the tree decoder
// then decides), but what it accepts must be exactly what the tree decoder makes of the same text.
TEST(CatalogueDecoding, FastFileListReaderAgreesWithTheTreeDecoder) {
    const std::string item = file_list_item(R"(,"UIIMG_Thumbs":["t"],"UIIMGs":["i"])");
    // The checks after the loop pick entries by index (1, 2, 4 and 5), so new texts belong at the
    // end.
    const std::string accepted[] = {
        "[" + item + "," + item + "]",
        // a repeated key: the last one counts, lists included
        "[" + file_list_item(R"(,"UIDir":["Second","Third"],"UIName":"Renamed")") + "]",
        "[" + file_list_item(R"(,"UIIMGs":["x"],"UIIMGs":null,"UICompatibility":[],"UICompatibility":null)") +
            "]",
        // keys the records do not hold, with values of every shape
        "[" + file_list_item(R"(,"UINew":{"a":[1,{"b":null}],"c":true},"UIOther":[[]],"UIFlag":1.5)") + "]",
        "[" + file_list_item(R"(,"UICompatibility":[{"name":"Gold Road","extra":{},"version":"10.3"}])") +
            "]",
        R"([{"UID":"\u0031\u00e9","UICATID":"23","UIVersion":"1","UIDate":0,"UIName":"a\"b\\c",)"
        R"("UIAuthorName":"\ud83d\ude00","UIFileInfoURL":"","UIDownloadTotal":"","UIDownloadMonthly":"",)"
        R"("UIFavoriteTotal":"","UIDir":[]}])",
    };
    for (const auto& text : accepted) {
        // Declining is allowed in general, but these texts must be accepted, or the comparison
        // would have nothing to compare.
        const auto fast = detail::read_file_list(text);
        ASSERT_TRUE(fast.has_value()) << text;
        const auto tree = parse_file_list(text);
        ASSERT_TRUE(tree.has_value()) << text;
        // The loop compares only the number of entries; the field values are checked below for the
        // texts where they could go wrong.
        EXPECT_EQ(fast->size(), tree->size());
    }
    const auto renamed = detail::read_file_list(accepted[1]);
    // The repeated list replaces the first one. If the reader appended to it, "Foo" would still be
    // in front.
    EXPECT_EQ(renamed->at(0).UIDir, (std::vector<std::string>{"Second", "Third"}));
    EXPECT_EQ(renamed->at(0).UIName, "Renamed");
    const auto undone = detail::read_file_list(accepted[2]);
    // A null after a filled list must clear it, so the field ends up absent and not empty.
    EXPECT_FALSE(undone->at(0).UIIMGs.has_value());
    EXPECT_FALSE(undone->at(0).UICompatibility.has_value());
    const auto escaped = detail::read_file_list(accepted[5]);
    EXPECT_EQ(escaped->at(0).UID, "1\xC3\xA9");
    EXPECT_EQ(escaped->at(0).UIName, "a\"b\\c");
    // The two escapes are one surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which
    // takes four bytes in UTF-8. Decoding each half alone would give invalid text.
    EXPECT_EQ(escaped->at(0).UIAuthorName, "\xF0\x9F\x98\x80");
    const auto compat = detail::read_file_list(accepted[4]);
    // In this text the name comes before the version, with an unknown key in between, so fields
    // are matched by key and not by position.
    EXPECT_EQ(compat->at(0).UICompatibility->at(0).version, "10.3");

    // Every text the tree decoder rejects, the fast reader must decline rather than accept.
    const std::string rejected[] = {
        "{}",
        "[1]",
        "[" + item + "] x",
        "[" + file_list_item("", "1.0") + "]",
        "[" + file_list_item("", "-1") + "]",
        "[" + file_list_item("", "8210266876800000") + "]",
        "[" + file_list_item("", "18446744073709551616") + "]",
        "[" + file_list_item("", R"("1")") + "]",
        "[" + file_list_item(R"(,"UIDir":["a",1])") + "]",
        "[" + file_list_item(R"(,"UIDir":null)") + "]",
        "[" + file_list_item(R"(,"UIIMGs":"x")") + "]",
        "[" + file_list_item(R"(,"UICompatibility":[{"version":"1"}])") + "]",
        "[" + file_list_item(R"(,"UICompatibility":[{"version":1,"name":"x"}])") + "]",
        "[" + file_list_item(R"(,"UICompatibility":["x"])") + "]",
        "[" + file_list_item(R"(,"UIName":null)") + "]",
        R"([{"UID":"1"}])",
    };
    // The close cases matter most: 1.0 is a whole number but not written as an integer,
    // 18446744073709551616 is one more than 64 bits can hold, and a bad second UIDir must not be
    // hidden by the good first one. Both decoders are asked, so a text the tree decoder begins to
    // accept shows up here too.
    for (const auto& text : rejected) {
        EXPECT_FALSE(parse_file_list(text).has_value()) << text;
        EXPECT_FALSE(detail::read_file_list(text).has_value()) << text;
    }
}

TEST(CatalogueDecoding, RealRepliesOfTheSameService) {
    const auto realdata = velkyn::testing::realdata_dir();
    // The recorded replies are optional, so a checkout without them skips this test and does not
    // fail.
    if (!realdata) {
        GTEST_SKIP() << "../shared/realdata is not present in this checkout";
    }
    // Reads in binary mode, so the decoder gets the recorded bytes without any line-end
    // conversion.
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const auto list = parse_file_list(read(*realdata / "api" / "WOW-v3-filelist-UID12097.json"));
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_FALSE(list->empty());
    EXPECT_EQ(list->front().UID, "12097");
    EXPECT_EQ(list->front().UIDate.time_since_epoch().count(), 1767134715000);

    const auto details = parse_file_details(read(*realdata / "api" / "WOW-v3-filedetails-12097.json"));
    ASSERT_TRUE(details.has_value()) << details.error();
    // The details reply is an array even for a single id, which is why the client takes its first
    // element.
    ASSERT_EQ(details->size(), 1u);
    EXPECT_FALSE(details->front().UIMD5.empty());
}

TEST(CatalogueDecoding, UpstreamErrorOnlyForAnObjectWithAStringError) {
    // Anything but an object with a text under ERROR gives no value, and text that is not JSON
    // does too. The caller can therefore try this on any body before reporting a decoding failure
    // of its own.
    EXPECT_EQ(parse_upstream_error(R"({"ERROR":"x"})"), std::optional<std::string>("x"));
    EXPECT_FALSE(parse_upstream_error(R"({"ERROR":1})").has_value());
    EXPECT_FALSE(parse_upstream_error(R"([{"ERROR":"x"}])").has_value());
    EXPECT_FALSE(parse_upstream_error("not json").has_value());
}

TEST(CatalogueDecoding, TradeClientVersion) {
    EXPECT_EQ(parse_trade_client_version(R"({"PriceTableVersion":4711,"Other":1})")->PriceTableVersion,
              4711u);
    // An array is read by position, so its first element is the version.
    EXPECT_EQ(parse_trade_client_version("[12]")->PriceTableVersion, 12u);
    EXPECT_FALSE(parse_trade_client_version(R"({"Version":1})").has_value());
    // A repeated key is refused here, whereas in the file list the last one counts.
    EXPECT_FALSE(parse_trade_client_version(R"({"PriceTableVersion":1,"PriceTableVersion":2})").has_value());
    EXPECT_FALSE(parse_trade_client_version(R"({"PriceTableVersion":-1})").has_value());
}

TEST(CatalogueClient, TradeVersionRequestCarriesItsOwnUserAgent) {
    LocalServer local;
    local.reply("/ttc/na/api/GetTradeClientVersion", R"({"PriceTableVersion":99})");
    local.start();
    // No endpoints are needed, because this request gets its base address as an argument and takes
    // nothing from discovery.
    CatalogueClient client;
    // The client appends /api/GetTradeClientVersion to the base address, which must therefore come
    // without a slash at the end.
    const auto version = client.get_trade_client_version(local.url("/ttc/na"));
    ASSERT_TRUE(version.has_value()) << version.error().to_string();
    EXPECT_EQ(version->PriceTableVersion, 99u);
    EXPECT_EQ(local.user_agent(), "TamrielTradeCentreClient/1.0.0");
}

TEST(HttpText, BodiesDecodeWithTheirCharset) {
    // Each row pairs a body and its content type with the expected UTF-8 text. Byte E9 in
    // ISO-8859-1 is U+00E9 and becomes C3 A9; 93 and 94 in windows-1252 are curly quotes. Without
    // a charset the body is taken as UTF-8, and malformed bytes turn into U+FFFD (EF BF BD). That
    // happens byte by byte: ED A0 80 gives three of them and C0 AF two.
    const std::pair<std::string, std::string> cases[][2] = {
        {{"caf\xe9", "text/plain; charset=ISO-8859-1"}, {"caf\xc3\xa9", ""}},
        {{"\x93q\x94", "text/plain; charset=windows-1252"}, {"\xe2\x80\x9cq\xe2\x80\x9d", ""}},
        {{"ok \xff", "application/json"}, {"ok \xef\xbf\xbd", ""}},
        {{"\xed\xa0\x80 \xc0\xaf", "application/json"},
         {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd", ""}},
        {{"\xe2\x9c\x94", ""}, {"\xe2\x9c\x94", ""}},
    };
    for (const auto& [in, out] : cases) {
        const auto& [body, type] = in;
        EXPECT_EQ(decode_body_text(body, type), out.first) << body;
        // Taking the body gives the same text, whether it is returned as it is or decoded.
        EXPECT_EQ(take_body_text(std::string(body), type), out.first) << body;
    }
    // Scheme, path and port are dropped, and the subdomain stays.
    EXPECT_EQ(url_host("https://us.tamrieltradecentre.com/api/x"), "us.tamrieltradecentre.com");
    EXPECT_EQ(url_host("http://127.0.0.1:8081"), "127.0.0.1");
}

} // namespace
} // namespace velkyn::core
