/*
 * Runs the resolving of missing dependencies from end to end, with a local server that supplies
 * both the catalogue and the archives. SetUp points the service at that server, loads the
 * catalogue, installs Main and scans, so each test starts with Main installed and its four
 * libraries missing. The tests then pass choices to the service and compare what it left behind:
 * the requests the server saw, the installed add-ons, the recorded decisions and the error list.
 */
#include "core/src/service/dependencies.h"
#include "core/src/service/install.h"
#include "core/src/service/scan.h"
#include "core/src/service/sync.h"
#include "tests/scan/scan_fixture.h"
#include "tools/standin/server.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using Strings = std::vector<std::string>;

standin::AddonListing catalogue_addon(std::int32_t id, std::string name, std::vector<std::string> dirs,
                                      std::string monthly = "10") {
    standin::AddonListing addon;
    addon.id = id;
    addon.name = std::move(name);
    addon.dirs = std::move(dirs);
    addon.download_monthly = std::move(monthly);
    return addon;
}

// Main (10) needs LibA, LibB, LibC and LibD. LibA (11) provides LibA; LibB (12) and "LibB Plus" (13) both
// provide LibB; nobody provides LibC; LibD (14) provides LibD but its download always fails.
class Resolve : public velkyn::testing::ScanFixture {
protected:
    // The server has to run and the service has to know its addresses before the catalogue is
    // loaded; the install and the scan then build on that catalogue. A fatal failure here keeps
    // the test body from running.
    void SetUp() override {
        standin::Dataset dataset;
        dataset.put_category(23, "Stand-Alone Addons");
        auto main = catalogue_addon(10, "Main", {"Main"});
        // The version condition is not part of the folder name: the folder is later listed as
        // plain "LibA".
        main.depends_on = {"LibA>=2", "LibB", "LibC", "LibD"};
        dataset.put_addon(main);
        dataset.put_addon(catalogue_addon(11, "LibA", {"LibA"}));
        dataset.put_addon(catalogue_addon(12, "LibB", {"LibB"}, "1"));
        dataset.put_addon(catalogue_addon(13, "LibB Plus", {"LibB"}, "50"));
        dataset.put_addon(catalogue_addon(14, "LibD", {"LibD"}));
        auto server = standin::Server::start(std::move(dataset));
        ASSERT_TRUE(server.has_value()) << server.error();
        m_server = std::move(*server);
        // Only the archive of add-on 14 fails. Its catalogue entry is still served, so LibD is
        // offered as a candidate and fails only when it is installed.
        m_server->add_fault({.path_prefix = "/downloads/file14/", .http_status = 404});

        auto& api = service().api;
        api.file_list = m_server->file_list_url();
        api.file_details = m_server->file_details_prefix();
        api.list_files = m_server->list_files_url();
        api.category_list = m_server->category_list_url();
        ASSERT_TRUE(update_addon_list(service()).has_value());
        ASSERT_TRUE(install_addon(service(), 10, false).has_value());
        ASSERT_TRUE(get_installed_addons(service()).has_value());
        // Forgets the requests made so far, Main's own download among them, so that downloads()
        // shows only what the test causes.
        m_server->clear_requests();
    }

    // Add-on ids in the order their archives were requested.
    Strings downloads() const {
        Strings out;
        for (const auto& request : m_server->requests()) {
            if (request.path.starts_with("/downloads/")) {
                // "/downloads/" is 11 characters long, so the search starts behind it and finds
                // the slash after the id: "/downloads/file11/x" becomes "/downloads/file11".
                // Without a further slash the whole path is kept.
                out.push_back(request.path.substr(0, request.path.find('/', 11)));
            }
        }
        return out;
    }

    std::unique_ptr<standin::Server> m_server;
};

TEST_F(Resolve, InstallsSelectedSuggestionsInOrderAndRecordsTheDecisionsThatHold) {
    const auto missing = missing_dependencies(service());
    ASSERT_TRUE(missing.has_value());
    Strings listed;
    for (const auto& row : *missing) {
        listed.push_back(row.missing_dir + "|" + (row.option_id ? std::to_string(*row.option_id) : "-"));
    }
    // "LibB" stays ahead of "LibB Plus" despite 1 download against 50, since the name decides
    // first.
    EXPECT_EQ(listed, (Strings{"LibA|11", "LibB|12", "LibB|13", "LibC|-", "LibD|14"}));

    const std::vector<DependencyChoice> choices = {
        {"LibA", "Main", 11, {{11, "LibA"}}, false},
        {"LibB", "Main", 13, {{12, "LibB"}, {13, "LibB Plus"}}, true}, // installed although ignored
        {"LibC", "Main", 10, {}, false},             // an installed add-on: nothing to install
        {"LibD", "Main", 14, {{14, "LibD"}}, false}, // its install fails
    };
    // The call succeeds although LibD's install fails; that failure goes to the service's error
    // list, which is checked below.
    ASSERT_TRUE(resolve_dependencies(service(), choices).has_value());

    EXPECT_EQ(downloads(), (Strings{"/downloads/file11", "/downloads/file13", "/downloads/file14"}));
    EXPECT_EQ(rows(R"(SELECT "addon_id" FROM "installed_addon" ORDER BY 1)"), (Strings{"10", "11", "13"}));
    // LibD's add-on did not install: its folder keeps no decision and is still missing.
    EXPECT_EQ(rows(R"(SELECT * FROM "manual_dependency" ORDER BY 1)"),
              (Strings{"LibA|11|0", "LibB|13|1", "LibC|10|0"}));
    EXPECT_TRUE(std::filesystem::exists(addons() / "LibB" / "LibB.txt"));

    const auto errors = service().list_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Error installing LibD (#14)");

    auto after = missing_dependencies(service());
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(after->front().missing_dir, "LibD");
    EXPECT_TRUE(service().in_flight->empty()) << "every claim ends with the resolve";

    // Retried once the catalogue delivers, the same choice installs and is recorded.
    m_server->clear_faults();
    // subspan(3) leaves just the LibD choice.
    ASSERT_TRUE(resolve_dependencies(service(), std::span(choices).subspan(3)).has_value());
    EXPECT_EQ(rows(R"(SELECT * FROM "manual_dependency" WHERE "addon_dir" = 'LibD')"), Strings{"LibD|14|0"});
}

TEST_F(Resolve, ASuggestionAlreadyInFlightIsLeftToThatWorkAndNotRecorded) {
    // Add-on 11 is claimed for the whole test, as if an update of it were running.
    auto elsewhere = service().in_flight->claim(11, AddonWork::Update);
    ASSERT_TRUE(elsewhere.has_value());
    const std::vector<DependencyChoice> choices = {
        {"LibA", "Main", 11, {{11, "LibA"}}, false},
        {"LibB", "Main", 12, {{12, "LibB"}, {13, "LibB Plus"}}, false},
    };
    // The busy add-on is passed over quietly: no download, no decision and no error, while LibB
    // goes through as usual.
    ASSERT_TRUE(resolve_dependencies(service(), choices).has_value());
    EXPECT_EQ(downloads(), Strings{"/downloads/file12"});
    EXPECT_EQ(rows(R"(SELECT * FROM "manual_dependency" ORDER BY 1)"), Strings{"LibB|12|0"});
    EXPECT_TRUE(service().list_errors().empty());
    EXPECT_EQ(service().in_flight->state(11)->work, AddonWork::Update) << "the other claim stays";
}

TEST_F(Resolve, InstallDependenciesStopsAtTheFirstFailedInstall) {
    // The failing add-on stands in the middle, so LibA shows what is kept and LibB shows that
    // nothing after the failure is tried.
    const std::vector<std::pair<std::string, std::int32_t>> pairs = {
        {"LibA", 11}, {"LibD", 14}, {"LibB", 12}};
    const auto result = install_dependencies(service(), pairs);
    ASSERT_FALSE(result.has_value());
    // The fault is still active, so installing 14 directly fails again and supplies the expected
    // text.
    EXPECT_EQ(result.error().to_string(), install_addon(service(), 14, false).error().to_string());

    // LibA was finished before the failure, and both its install and its decision stay: nothing is
    // rolled back.
    EXPECT_EQ(rows(R"(SELECT "addon_id" FROM "installed_addon" ORDER BY 1)"), (Strings{"10", "11"}));
    EXPECT_EQ(rows(R"(SELECT * FROM "manual_dependency")"), Strings{"LibA|11|0"});
    EXPECT_TRUE(service().list_errors().empty()); // the caller reports it, not this operation

    ASSERT_TRUE(install_dependencies(service(), std::span(pairs).subspan(2)).has_value());
    EXPECT_EQ(rows(R"(SELECT * FROM "manual_dependency" ORDER BY 1)"), (Strings{"LibA|11|0", "LibB|12|0"}));
}

} // namespace
} // namespace velkyn::core
