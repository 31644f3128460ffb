// Hostile servers and archives against an installed add-on: zip bombs, endless and trickling bodies,
// damaged archives, a FIFO in the add-on's folder, and a removal racing the scan. Whatever fails, the
// installed version stays whole on disk and in the database, and every limit names itself.
#include "core/src/service/fs_util.h"
#include "core/src/service/install.h"
#include "core/src/service/scan.h"
#include "core/src/service/staging.h"
#include "tests/install/install_support.h"
#include "tests/support/latch.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <thread>

namespace velkyn::core {
namespace {

using velkyn::testing::addon_listing;
using velkyn::testing::build_zip;
using velkyn::testing::read_text;
using velkyn::testing::TempDir;
using velkyn::testing::tree;
using velkyn::testing::write_text;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs installs, catalogue requests, scans and removals against an in-process server and a real
// folder, and checks what is left on disk and in the database. The update tests install add-on 7
// at 1.0, offer 2.0, then make the reply or a file in the folder hostile. Server faults and the
// service's limits are shared state that stays in force until replaced, so a test changes them
// only after its set-up has succeeded. Failed updates are judged against a snapshot taken after
// the first install; the removal race is judged by comparing the folder with its row.
class Hostile : public velkyn::testing::InstallFixture {
protected:
    // Add-on 7 installed at 1.0 and released at 2.0 in the catalogue.
    void install_then_release() {
        // The order matters: 1.0 has to be installed before the listing changes. start() copied
        // only 1.0 into the catalogue, so seed() runs again, and its upsert moves the existing
        // row's version to 2.0.
        standin::Dataset dataset;
        dataset.put_addon(addon_listing(7, {"Foo"}, "1.0"));
        start(std::move(dataset));
        ASSERT_TRUE(install_addon(service(), 7, false).has_value());
        server().modify_dataset(
            [](standin::Dataset& dataset) { dataset.put_addon(addon_listing(7, {"Foo"}, "2.0")); });
        seed();
    }

    // The tree holds every path and file content under AddOns, so a stray extra folder fails here
    // just as a lost or altered file does.
    void expect_old_version_whole(const std::map<std::string, std::string>& before, const std::string& what) {
        EXPECT_EQ(tree(addons()), before) << what;
        EXPECT_EQ(rows(R"(SELECT "version" FROM "installed_addon" WHERE "addon_id" = 7)"),
                  (std::vector<std::string>{"1.0"}))
            << what;
        // The folder and the row are read before this call, so whatever the scan itself records
        // cannot mask damage done by the failed update.
        auto installed = get_installed_addons(service());
        ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
        ASSERT_EQ(installed->size(), 1u) << what;
        EXPECT_EQ(installed->front().installed_version, std::optional<std::string>("1.0")) << what;
        expect_outside_untouched();
    }
};

TEST_F(Hostile, AFailedUpdateKeepsTheInstalledVersionAndNamesTheLimit) {
    install_then_release();
    // One snapshot serves all cases: each failure has to leave exactly this state, which is also
    // the starting point of the next case.
    const auto before = tree(addons());
    const std::string manifest = "## Title: Foo\n## Version: 2.0\n";
    struct Case {
        std::string what;
        std::optional<std::string> archive; // served in place of the release's archive
        standin::Fault fault;
        // Left empty, the case runs under the default limits.
        std::function<void(Limits&)> limits;
        std::string message; // part of the error's text
    };
    // The figures are chosen to cross one line each: 20 MiB of zeros deflates about a thousandfold
    // against a ratio of 200, 300 KiB is 307200 bytes against 262144, and the endless body passes
    // 524288 bytes sooner or later.
    const std::vector<Case> cases = {
        {"an entry that inflates a thousandfold",
         build_zip({{"Foo/Foo.txt", manifest}, {"Foo/zeros.bin", std::string(20 * kMiB, '\0')}}, root()),
         {},
         {},
         "limit of 200 on an entry's compression ratio"},
        {"more than may be unpacked",
         build_zip({{"Foo/Foo.txt", manifest}, {"Foo/big.lua", std::string(300 * 1024, 'x')}}, root()),
         {},
         [](Limits& limits) { limits.archive.max_unpacked_bytes = 256 * 1024; },
         "limit of 262144 bytes on an archive's unpacked size"},
        {"an endless body",
         std::nullopt,
         {.path_prefix = "/downloads/", .endless_body = true},
         [](Limits& limits) { limits.download.max_body_bytes = 512 * 1024; },
         "limit of 524288 bytes on a reply's size"},
        {"a steady trickle",
         std::nullopt,
         {.path_prefix = "/downloads/", .trickle_bytes = 100, .trickle_interval = 20ms, .endless_body = true},
         [](Limits& limits) {
             // 100 bytes every 20 ms is at most 5000 bytes a second, far below this floor. A size
             // limit of 512 KiB would need over 100 s to trip at that rate, so only the speed
             // limit can end the case in time.
             limits.download.min_average_speed = 100000;
             limits.download.grace = 300ms;
         },
         "the limit on a transfer's speed"},
        {"a damaged archive", std::nullopt, {.path_prefix = "/downloads/", .corrupt_archive = true}, {}, ""},
        {"a cut connection", std::nullopt, {.path_prefix = "/downloads/", .close_after = 100}, {}, ""},
        {"an error page", std::nullopt, {.path_prefix = "/downloads/", .http_status = 503}, {}, "503"},
    };
    // Held as a copy because serve_archive overwrites the stored archive during the loop.
    const std::string good = *server().dataset().archive(7);
    for (const auto& c : cases) {
        // Runs for every case, so the good archive returns after a hostile one. The digest is set
        // to match the bytes, so a zip bomb has to be stopped by its limit and not by a checksum
        // mismatch.
        serve_archive(7, c.archive.value_or(good));
        server().set_faults({c.fault});
        // Without this reset the 256 KiB unpacking cap of the second case would still apply to the
        // later ones, and the wrong limit could name itself.
        service().api.limits = Limits{};
        if (c.limits) {
            c.limits(service().api.limits);
        }
        const auto started = std::chrono::steady_clock::now();
        auto updated = install_addon(service(), 7, true);
        // Stops the whole test, since an update that succeeded would put 2.0 on disk and make the
        // snapshot useless for the remaining cases.
        ASSERT_FALSE(updated.has_value()) << c.what;
        EXPECT_NE(updated.error().to_string().find(c.message), std::string::npos)
            << c.what << ": " << updated.error().to_string();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.what;
        expect_old_version_whole(before, c.what);
    }
    // The same update goes through once the server behaves.
    server().clear_faults();
    service().api.limits = Limits{};
    serve_archive(7, good);
    // Shows that the failures came from the hostile replies and left nothing that blocks a later
    // update: the same call now moves the row from 1.0 to 2.0.
    ASSERT_TRUE(install_addon(service(), 7, true).has_value());
    EXPECT_EQ(rows(R"(SELECT "version" FROM "installed_addon" WHERE "addon_id" = 7)"),
              (std::vector<std::string>{"2.0"}));
}

TEST_F(Hostile, CatalogueRepliesAreLimitedToo) {
    install_then_release();
    server().set_faults({{.path_prefix = "/v3/", .endless_body = true}});
    // JSON replies have a limit of their own, apart from the one for downloads; 256 * 1024 gives
    // the 262144 expected in the message.
    service().api.limits.json.max_body_bytes = 256 * 1024;
    auto list = service().api.get_file_list();
    ASSERT_FALSE(list.has_value());
    EXPECT_NE(list.error().to_string().find("limit of 262144 bytes on a reply's size"), std::string::npos)
        << list.error().to_string();
}

TEST_F(Hostile, AFifoInTheAddonFolderNeitherBlocksNorSurvivesAnUpdate) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    install_then_release();
    // Takes the place of a file the add-on ships. Opening a FIFO for reading normally waits for a
    // writer, and none ever comes here, so code that opened it that way would hang.
    const fs::path fifo = addons() / "Foo" / "Foo.lua";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto updated = install_addon(service(), 7, true);
    ASSERT_TRUE(updated.has_value()) << updated.error().to_string();
    // symlink_status examines the entry itself without opening or following it, so a link to a
    // regular file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fifo)));
#endif
}

TEST_F(Hostile, OutputFilesAreOnlyEverRegularFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    TempDir dir;
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto opened = create_output_file(fifo);
    ASSERT_FALSE(opened.has_value()); // returns at once instead of waiting for a reader
    // The refusal must also leave the pipe in place and not swap it for a regular file.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(fifo)));
#endif
}

// A removal and a scan at the same moment, many times: the scan must never record the add-on again once
// its folder is on its way out.
TEST_F(Hostile, RemovalRacingTheScanNeverLeavesARowWithoutFolders) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo"}, "1.0"));
    start(std::move(dataset));
    // The thread scheduler decides the interleaving, so one round proves little; each round
    // rebuilds the folder and the row from scratch.
    for (int round = 0; round < 40; ++round) {
        write_text(addons() / "Foo" / "Foo.txt", "## Title: Foo\n## Version: 1.0\n");
        exec(R"(INSERT INTO "installed_addon" VALUES (7, '1.0', 'now') ON CONFLICT DO NOTHING)");
        // Holds both threads until the second arrives, so that thread start-up time does not
        // decide who goes first.
        velkyn::testing::Latch go(2);
        std::thread scanner([&, copy = service()] {
            go.arrive_and_wait();
            (void)get_installed_addons(copy);
        });
        std::thread remover([&, copy = service()] {
            go.arrive_and_wait();
            // The removal has to succeed whichever thread wins, while the scan's own result is
            // ignored.
            EXPECT_TRUE(remove_addon(copy, 7).has_value());
        });
        scanner.join();
        remover.join();
        const bool folder = fs::exists(addons() / "Foo");
        const bool row = !rows(R"(SELECT 1 FROM "installed_addon" WHERE "addon_id" = 7)").empty();
        // The order to catch: the scan sees the folder, the removal deletes folder and row, then
        // the scan inserts the row again, giving row true and folder false.
        EXPECT_FALSE(row && !folder) << "round " << round << ": an installed row whose folder is gone";
        fs::remove_all(addons() / "Foo");
        exec(R"(DELETE FROM "installed_addon")");
    }
}

} // namespace
} // namespace velkyn::core
