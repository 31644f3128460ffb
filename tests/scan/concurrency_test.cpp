/*
 * Runs six scans, each followed by a dependency check, while two threads write to the same
 * database, and expects no call on either side to report an error. The catalogue and the manifests
 * are in place before the threads start. Each thread works through its own copy of the service,
 * and errors go into one mutex-guarded list. The main thread stops the writers with an atomic
 * flag, joins them and only then reads the list and the final row counts.
 */
#include "core/src/service/dependencies.h"
#include "core/src/service/scan.h"
#include "tests/scan/scan_fixture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace velkyn::core {
namespace {

using velkyn::testing::ScanFixture;

class ScanUnderLoad : public ScanFixture {};

// Scans and dependency checks run while other copies of the service write, in long transactions as a
// sync does and in single statements as installs and decisions do; every one of them must get through.
TEST_F(ScanUnderLoad, ScansSucceedWhileOthersWrite) {
    constexpr int kAddons = 300;
    constexpr int kLibraries = 60;
    std::vector<velkyn::testing::CatalogueAddon> catalogue;
    for (int i = 1; i <= kAddons + kLibraries; ++i) {
        const bool library = i > kAddons;
        const auto name = fmt::format("{}{}", library ? "Lib" : "Addon", i);
        catalogue.push_back({i, name, {name}});
        if (!library) {
            // Each add-on names two libraries, the second with a minimum version. Add-on 1 depends
            // on Lib302 and Lib308; for multiples of 10 both names are the same, as with add-on 10
            // and Lib311, so a repeated dependency is covered too.
            manifest(fmt::format("{0}/{0}.txt", name),
                     fmt::format("## Version: 1.{}\n## DependsOn: Lib{} Lib{}>=2\n", i,
                                 kAddons + 1 + i % kLibraries, kAddons + 1 + (i * 7) % kLibraries));
            manifest(fmt::format("{0}/Libs/Nested{1}/Nested{1}.txt", name, i), "## Version: 1\n");
        }
    }
    put_all(catalogue);

    std::atomic<bool> scanning{true};
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    const auto fail = [&](std::string text) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(std::move(text));
    };

    // A sync-like writer: long transactions that hold the write lock.
    std::thread bulk([&, copy = service()] {
        for (int round = 0; scanning; ++round) {
            auto connection = copy.db->acquire();
            if (!connection) {
                fail(connection.error().message);
                return;
            }
            auto transaction = db::Transaction::begin(connection->get());
            if (!transaction) {
                fail("begin: " + transaction.error().message);
                continue;
            }
            for (int i = 0; i < 200; ++i) {
                auto statement =
                    (*connection)
                        ->prepare(
                            R"(INSERT INTO "game_compatibility" VALUES (?, ?, '11.0', 'x') ON CONFLICT DO NOTHING)");
                if (!statement) {
                    fail("prepare: " + statement.error().message);
                    break;
                }
                // Round 0 covers ids 1 to 200, round 1 ids 201 to 300 and then 1 to 100. Since 200
                // is below kAddons, no id comes twice in a round.
                statement->bind(1, 1 + (round * 200 + i) % kAddons).bind(2, round);
                if (auto done = statement->execute(); !done) {
                    fail("bulk: " + done.error().message);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            if (auto committed = transaction->commit(); !committed) {
                fail("commit: " + committed.error().message);
            }
            // Syncs and installs come and go; one that never lets go of the lock is not what we test.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // An install-like writer and the player's decisions: one statement at a time.
    std::thread single([&, copy = service()] {
        for (int round = 0; scanning; ++round) {
            const auto library = kAddons + 1 + round % kLibraries;
            {
                // The enclosing block ends the statement and the connection before the dependency
                // calls, so this thread holds neither while they run.
                auto connection = copy.db->acquire();
                if (!connection) {
                    fail(connection.error().message);
                    return;
                }
                auto statement =
                    (*connection)
                        ->prepare(
                            R"(INSERT INTO "installed_addon" VALUES (?, '1.0', 'now') ON CONFLICT ("addon_id") DO UPDATE SET "date" = "excluded"."date")");
                if (!statement) {
                    fail("prepare: " + statement.error().message);
                    return;
                }
                statement->bind(1, library);
                if (auto done = statement->execute(); !done) {
                    fail("install: " + done.error().message);
                }
            }
            // Round 0 ignores Lib301, round 1 revokes it, and round 2 revokes Lib302, which was
            // never ignored and must still succeed. library - 1 cannot fall to 300: that needs
            // round % 60 to be 0, and such rounds take the first branch.
            if (round % 3 == 0) {
                if (auto done = ignore_dependency(copy, fmt::format("Lib{}", library)); !done) {
                    fail(done.error().to_string());
                }
            } else if (auto done = revoke_dependency(copy, fmt::format("Lib{}", library - 1)); !done) {
                fail(done.error().to_string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // As the window does: every scan is followed by the missing-dependency check.
    for (int scan = 0; scan < 6; ++scan) {
        if (auto installed = get_installed_addons(service()); !installed) {
            fail(installed.error().to_string());
        }
        if (auto missing = missing_dependencies(service()); !missing) {
            fail(missing.error().to_string());
        }
    }
    // Must come before the joins, as the writers loop until they see it.
    scanning = false;
    bulk.join();
    single.join();
    // No lock is needed after the joins. front() is evaluated only when the check fails, so it
    // never meets an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // Library ids start at 301 and are left out, because how many the install writer reached
    // depends on timing.
    EXPECT_EQ(rows(R"(SELECT count(*) FROM "installed_addon" WHERE "addon_id" <= 300)"),
              std::vector<std::string>{"300"});
    // 360 folders from the catalogue plus the 300 Nested ones the scans found.
    EXPECT_EQ(rows(R"(SELECT count(*) FROM "addon_dir")"), std::vector<std::string>{"660"});
}

} // namespace
} // namespace velkyn::core
