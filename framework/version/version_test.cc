/*
 * Checks the version report at two levels: through the command line, where a small helper runs the
 * command under a root and captures its output, and directly on Info and the dependency texts. The
 * expected strings come from one fixed set of settings, which a test may alter in its own copy.
 * The last test reads the settings built into the executable.
 */
#include "framework/version/version.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/codec/json_value.h"
#include "framework/version/command.h"

namespace framework::version {
namespace {

BuildSettings Settings() {
  BuildSettings s;
  s.Name = "qv";
  s.AppName = "qvd";
  s.Version = "1.2.3";
  s.Commit = "abc";
  s.BuildTags = "netgo";
  s.ToolchainName = "g++";
  s.ToolchainLine = "g++ version 12.2.0 linux/amd64";
  // The second entry shows that the framework is picked by its path, while both entries are
  // listed.
  s.Deps = {{"quorvane/framework", "1.0.0", "", "", false}, {"zlib", "1.3", "", "", false}};
  return s;
}

// Runs the command during construction and keeps the output and error for the test to read. The
// command holds a pointer to s, so s must stay alive until the constructor has finished.
struct Invoke {
  std::ostringstream out, err;
  errors::Error error;
  Invoke(const BuildSettings& s, std::vector<std::string> args, const ExtraInfo* extra = nullptr) {
    cli::Command root;
    root.Use = "qv";
    root.SilenceErrors = true;
    root.SetOut(&out);
    root.SetErr(&err);
    root.AddCommand(NewVersionCommand(s));
    // Set before ExecuteArgs, as the handler looks the value up while it runs.
    if (extra) root.Context().Set<ContextKey>(*extra);
    error = root.ExecuteArgs(std::move(args));
  }
};

TEST(VersionCommand, ShortAndLongForms) {
  BuildSettings s = Settings();
  EXPECT_EQ(Invoke(s, {"version"}).out.str(), "1.2.3\n");
  BuildSettings none;
  EXPECT_EQ(Invoke(none, {"version"}).out.str(), "\n");  // no version set: an empty line

  // The keys come sorted, and the last line feed is the one the command adds, which leaves an
  // empty line at the end.
  const std::string yaml =
      "build_deps:\n- quorvane/framework@1.0.0\n- zlib@1.3\nbuild_tags: netgo\ncommit: abc\n"
      "g++: g++ version 12.2.0 linux/amd64\nhalvoro_sdk_version: 1.0.0\nname: qv\nserver_name: qvd\n"
      "version: 1.2.3\n\n";
  EXPECT_EQ(Invoke(s, {"version", "--long"}).out.str(), yaml);
  EXPECT_EQ(Invoke(s, {"version", "--long", "-o", "text"}).out.str(), yaml);
  EXPECT_EQ(Invoke(s, {"version", "--long", "-o", "yaml-or-anything"}).out.str(), yaml);
  EXPECT_EQ(Invoke(s, {"version", "--long", "--output=JSON"}).out.str(),
            R"({"name":"qv","server_name":"qvd","version":"1.2.3","commit":"abc","build_tags":"netgo",)"
            R"("g++":"g++ version 12.2.0 linux/amd64","build_deps":["quorvane/framework@1.0.0","zlib@1.3"],)"
            R"("halvoro_sdk_version":"1.0.0"})"
            "\n");
  // -o without --long changes nothing.
  EXPECT_EQ(Invoke(s, {"version", "-o", "json"}).out.str(), "1.2.3\n");
}

TEST(VersionCommand, RejectsArgumentsAndReadsExtraInfo) {
  BuildSettings s = Settings();
  Invoke r(s, {"version", "extra"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "unknown command \"extra\" for \"qv version\"");
  EXPECT_EQ(r.out.str(), "");
  // rfind with position 0 tests for a prefix: the usage text must open the error output.
  EXPECT_EQ(r.err.str().rfind("Usage:\n  qv version [flags]", 0), 0u) << r.err.str();

  // Given as b, a and expected as a, b: the map orders its keys.
  ExtraInfo extra = {{"b", "2"}, {"a", "1"}};
  Invoke j(s, {"version", "--long", "-o", "json"}, &extra);
  auto v = codec::ParseJSON(j.out.str());
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->Find("extra_info"));
  EXPECT_EQ(v->Find("extra_info")->raw, R"({"a":"1","b":"2"})");
  EXPECT_EQ(v->members.back().first, "extra_info");
  Invoke y(s, {"version", "--long"}, &extra);
  EXPECT_NE(y.out.str().find("extra_info:\n  a: \"1\"\n  b: \"2\"\n"), std::string::npos) << y.out.str();
}

TEST(Info, TextDepsAndFrameworkVersion) {
  BuildSettings s = Settings();
  EXPECT_EQ(NewInfo(s).String(), "qv: 1.2.3\ngit commit: abc\nbuild tags: netgo\ng++ version 12.2.0 linux/amd64");
  EXPECT_TRUE(NewInfo(s).ExtraInfo.empty());

  auto dep = [](Module m) { return BuildDep{std::make_shared<const Module>(std::move(m))}.String(); };
  EXPECT_EQ(dep({"a", "v1", "", "", false}), "a@v1");
  EXPECT_EQ(dep({"a", "v1", "b", "v2", true}), "a@v1 => b@v2");
  // A replacement by a local path has no version, so the text ends in a bare @.
  EXPECT_EQ(dep({"a", "v1", "../local", "", true}), "a@v1 => ../local@");

  s.Deps[0] = {"quorvane/framework", "1.0.0", "fork", "1.0.1", true};
  EXPECT_EQ(GetSDKVersion(s), "1.0.1");
  // The replacement is still in place, but "(devel)" is passed over for the dependency's own
  // 1.0.0.
  s.Deps[0].ReplaceVersion = "(devel)";
  EXPECT_EQ(GetSDKVersion(s), "1.0.0");
  s.Deps.erase(s.Deps.begin());
  EXPECT_EQ(GetSDKVersion(s), "");
  s.HasBuildInfo = false;
  EXPECT_EQ(GetSDKVersion(s), "unable to read deps");
  EXPECT_NE(NewInfo(s).MarshalJSON().find(R"("build_deps":null)"), std::string::npos);
}

TEST(Info, BuiltInSettingsAreFilled) {
  const BuildSettings& s = DefaultBuildSettings();
  EXPECT_EQ(s.Name, "Quorvaned");
  EXPECT_FALSE(s.Version.empty());
  EXPECT_NE(s.ToolchainLine.find(" version "), std::string::npos);
  ASSERT_FALSE(s.Deps.empty());
  EXPECT_EQ(s.Deps[0].Path, kFrameworkModulePath);
  // Holds when the version picked from the dependency list equals the executable's own.
  EXPECT_EQ(NewInfo().HalvoroSdkVersion, s.Version);
}

}  // namespace
}  // namespace framework::version
