/*
 * Turns a home's application state into a new genesis document. The command checks the genesis
 * file, starts reading it on another thread, opens the database and calls the exporter;
 * ApplyExport then lays the exporter's result over the genesis that was read. The document is
 * saved to a file, or squeezed by CompactJSON and printed. Locals are destroyed in reverse order
 * on every return, which closes the database before the reading thread is waited for.
 */
#include "framework/server/cmd/export.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "engine/types/params.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/store/db/db.h"
#include "framework/version/version.h"

namespace framework::server::cmd {

namespace fe = framework::errors;
namespace gt = framework::x::genutil::types;

namespace {

constexpr const char* kFlagHeight = "height";
constexpr const char* kFlagForZeroHeight = "for-zero-height";
constexpr const char* kFlagJailAllowedAddrs = "jail-allowed-addrs";
constexpr const char* kFlagModulesToExport = "modules-to-export";
constexpr const char* kFlagOutputDocument = "output-document";

// Closes the database on every way out: the exporter's application is gone
// by then, and a second command on the home must be able to open it.
struct DBCloser {
  // The exporter is handed this same pointer, so the destructor calls Close itself rather than
  // relying on the last owner letting go.
  std::shared_ptr<store::db::DB> db;
  ~DBCloser() {
    if (db) (void)db->Close();
  }
};

fe::Error copyFile(const std::string& path, std::ostream& out) {
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open, before another call can change it.
  if (!in) return fe::Newf("open {}: {}", path, std::strerror(errno));
  out << in.rdbuf();
  if (in.bad()) return fe::Newf("read {}: failed", path);
  return {};
}

}  // namespace

// One pass with two flags: inside a string all bytes are copied, outside it the four JSON white
// space characters are dropped. Nothing is validated, so the input must already be JSON.
std::string CompactJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  bool escaped = false;
  for (char c : json) {
    if (inString) {
      out += c;
      // An escaped character is copied without being looked at. In "x\" y" the quote after the
      // backslash does not end the string, so the space before y stays; in "a\\" the second
      // backslash is the escaped one, so the quote after it does end it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

// Overwrites the name, version, state, initial height and consensus part and leaves the genesis's
// other fields as read. `exported` is taken by value so that its large parts can be moved out.
void ApplyExport(gt::AppGenesis& genesis, types::ExportedApp exported) {
  const version::Info info = version::NewInfo();
  genesis.AppName = info.AppName;
  genesis.AppVersion = info.Version;
  genesis.AppState = std::move(exported.AppState);  // megabytes: moved, not copied
  genesis.InitialHeight = exported.Height;
  // A section the exporter left out reads as its zero values; the version,
  // ACI and authority sections are the new chain's own business.
  engine::types::ConsensusParams params = engine::types::ConsensusParamsFromProto(exported.ConsensusParams);
  // Cleared after the conversion, so values the exporter did set are dropped too: an exported app
  // version of 3 ends as 0.
  params.Version = {};
  params.ACI = {};
  params.Authority = {};
  gt::ConsensusGenesis consensus;
  consensus.Validators = std::move(exported.Validators);
  consensus.Params = std::move(params);
  genesis.Consensus = std::move(consensus);
}

std::unique_ptr<cli::Command> ExportCmd(types::AppExporter appExporter, const std::string& defaultHome) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "export";
  c->Short = "Export state to JSON";
  c->Args = cli::NoArgs();
  c->Flags().String("home", "", defaultHome, "The application home directory");
  c->Flags().Int(kFlagHeight, "", -1, "Export state from a particular height (-1 means latest height)");
  c->Flags().Bool(kFlagForZeroHeight, "", false, "Export state to start at height zero (perform preprocessing)");
  c->Flags().StringSlice(kFlagJailAllowedAddrs, "", {},
                         "Comma-separated list of operator addresses of jailed validators to unjail");
  c->Flags().StringSlice(kFlagModulesToExport, "", {},
                         "Comma-separated list of modules to export. If empty, will export all modules");
  c->Flags().String(kFlagOutputDocument, "", "", "Exported state is written to the given file instead of STDOUT");
  c->RunE = [appExporter = std::move(appExporter)](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    std::shared_ptr<Context> svr = GetServerContextFromCmd(cmd);
    // Must come before any path is taken from the configuration: the genesis path and the
    // database's root below both follow from this root.
    svr->Config.SetRoot(cmd.Flags().GetString("home").value_or(""));
    const std::string genesisFile = svr->Config.Base.GenesisFile();
    struct stat st {};
    // Ends the command for a missing file alone. Another stat failure goes on and shows up when
    // the file is read.
    if (::stat(genesisFile.c_str(), &st) != 0 && errno == ENOENT) {
      return fe::Newf("stat {}: {}", genesisFile, std::strerror(ENOENT));
    }
    // The genesis file is read while the database opens and the state is
    // exported, neither of which touches it; its errors still come after
    // theirs.
    std::future<fe::Result<gt::AppGenesis>> genesisRead;
    if (appExporter) {
      // The path is captured by value for the other thread. A future from std::async waits in its
      // destructor, so an early return, such as a failed open, still waits for the read to finish.
      genesisRead = std::async(std::launch::async, [genesisFile] { return gt::AppGenesisFromFile(genesisFile); });
    }
    auto appOpts = std::make_shared<ViperAppOptions>(svr->Viper);
    // Export changes nothing on disk but its document: the store is read in
    // place, without the new MANIFEST and its syncs a usual open writes.
    auto opened = OpenDBForReading(svr->Config.Base.RootDir, GetAppDBBackend(*appOpts));
    if (!opened) return opened.error();
    DBCloser closer{std::shared_ptr<store::db::DB>(std::move(*opened))};

    // Tested after the open, so a database that fails to open is reported even when the genesis
    // file would merely be copied.
    if (!appExporter) {
      cmd.ErrOrStderr() << "WARNING: App exporter not defined. Returning genesis file.\n";
      return copyFile(genesisFile, cmd.OutOrStdout());
    }
    const int64_t height = cmd.Flags().GetInt(kFlagHeight).value_or(-1);
    const bool forZeroHeight = cmd.Flags().GetBool(kFlagForZeroHeight).value_or(false);
    const auto jailAllowed = cmd.Flags().GetStringSlice(kFlagJailAllowedAddrs).value_or(std::vector<std::string>{});
    const auto modules = cmd.Flags().GetStringSlice(kFlagModulesToExport).value_or(std::vector<std::string>{});
    const std::string outputDocument = cmd.Flags().GetString(kFlagOutputDocument).value_or("");

    auto exported = appExporter(svr->Logger, closer.db, height, forZeroHeight, jailAllowed, appOpts, modules);
    // The exporter's error is returned before the future is asked, which gives it precedence over
    // a bad genesis file.
    if (!exported) return fe::WithCause("error exporting state: " + exported.error().Message(), exported.error());
    // Blocks until the read is done. The future is valid here because the case without an exporter
    // has already returned.
    auto genesis = genesisRead.get();
    if (!genesis) return genesis.error();
    ApplyExport(*genesis, std::move(*exported));
    if (!outputDocument.empty()) return genesis->SaveAs(outputDocument);
    auto text = genesis->MarshalIndent();
    if (!text) return text.error();
    // The indented text is the one form the genesis offers here, so the compact one is derived
    // from it: "initial_height": 8 becomes "initial_height":8, with no line break at the end.
    cmd.OutOrStdout() << CompactJSON(*text);
    return {};
  };
  return c;
}

}  // namespace framework::server::cmd
