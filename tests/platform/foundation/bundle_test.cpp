/*
 * Checks how the main bundle locates its resources directory and turns a resource name and type
 * into a file path. Existing files give the joined path; a missing name or type gives nullopt. A
 * parameterised suite feeds names and types that would escape the directory and expects each to be
 * refused. A last test checks the order of sources: the test override first, then the
 * ZOLVAN_RESOURCES environment variable, then the source tree's resources. TearDown clears both
 * the override and the variable so tests stay independent.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "zolvan_paths.h"
#include "tests/support/temp_home.h"

using namespace ns;
namespace fs = std::filesystem;

namespace {

// A temporary tree: <root>/secret.js beside <root>/resources/{brivel.js,
// README, images/}. Every test leaves the bundle as it found it.
class BundleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    resources_ = root_ / "resources";
    fs::create_directories(resources_ / "images");
    write(resources_ / "brivel.js", "var x;");
    write(resources_ / "README", "plain");
    write(root_ / "secret.js", "outside");
    Bundle::setResourcesDirectoryForTesting(resources_.string());
  }
  void TearDown() override {
    Bundle::setResourcesDirectoryForTesting("");
    unsetenv("ZOLVAN_RESOURCES");
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  fs::path root_, resources_;
  TempDir scratch_{"bundle-test"};
};

TEST_F(BundleResources, FindsResourcesByNameAndType) {
  auto bundle = Bundle::main();
  // Bundle::main hands back the same shared object on each call.
  EXPECT_EQ(bundle, Bundle::main());
  EXPECT_EQ(bundle->resourcesDirectory(), resources_.string());
  EXPECT_EQ(bundle->pathForResource("brivel", "js"), (resources_ / "brivel.js").string());
  // With an empty type the name is used as the whole file name, so a name that already carries its
  // extension also resolves.
  EXPECT_EQ(bundle->pathForResource("README", ""), (resources_ / "README").string());
  EXPECT_EQ(bundle->pathForResource("brivel.js", ""), (resources_ / "brivel.js").string());
  // A name with inner dots is joined as given, and no file of that name exists in the tree.
  EXPECT_EQ(bundle->pathForResource("zolvan.brivel.min", "js"), std::nullopt);
  EXPECT_EQ(bundle->pathForResource("brivel", "css"), std::nullopt);
}

// One refused lookup: a label used as the test name, plus the name and type passed to
// pathForResource.
struct EscapeCase {
  const char* name;
  std::string resource;
  std::string type;
};
// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

// Inherits the temporary tree, so every case runs against the same secret.js, brivel.js and images
// directory.
class BundleEscapes : public BundleResources, public ::testing::WithParamInterface<EscapeCase> {};

// Each of these would reach an existing file or directory if it were joined
// to the resources directory as given.
TEST_P(BundleEscapes, NamesThatLeaveTheDirectoryAreRefused) {
  EXPECT_EQ(Bundle::main()->pathForResource(GetParam().resource, GetParam().type), std::nullopt);
}

// The nulByte case builds a 12-character string with an embedded zero byte, so a check that
// stopped at the first zero would see only brivel; the lambda turns each label into the test's
// name.
INSTANTIATE_TEST_SUITE_P(Cases, BundleEscapes,
                         ::testing::Values(EscapeCase{"parentInName", "../secret", "js"},
                                           EscapeCase{"slashInType", "secret", "js/../../secret.js"},
                                           EscapeCase{"subdirectory", "images/../brivel", "js"},
                                           EscapeCase{"dotDotAlone", "..", ""},
                                           EscapeCase{"dotAlone", ".", ""},
                                           EscapeCase{"absoluteName", "/etc/hostname", ""},
                                           EscapeCase{"dotDotType", "x", ".."},
                                           EscapeCase{"emptyName", "", "js"},
                                           EscapeCase{"nulByte", std::string("brivel\0/../x", 12), "js"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BundleResources, EnvironmentSettingComesBeforeDiscovery) {
  // The override set in SetUp must be cleared first, or it would win over the environment
  // variable.
  Bundle::setResourcesDirectoryForTesting("");
  setenv("ZOLVAN_RESOURCES", resources_.c_str(), 1);
  EXPECT_EQ(Bundle::main()->resourcesDirectory(), resources_.string());
  EXPECT_EQ(Bundle::main()->pathForResource("brivel", "js"), (resources_ / "brivel.js").string());

  // Without the setting, and with no resources beside this test program, the
  // source tree's directory is used.
  unsetenv("ZOLVAN_RESOURCES");
  // The lookup is repeated after unsetenv, so the directory must not be cached from the earlier
  // call.
  EXPECT_EQ(Bundle::main()->resourcesDirectory(), std::string(ZOLVAN_SOURCE_RESOURCES));
}

}  // namespace
