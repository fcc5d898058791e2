/*
 * Builds a start command that first asks for confirmation and records the new chain ID and
 * operator address in the server's settings. The work is split in two: the function fills the
 * start options and flags when the command is built, and RunE hands start::runStartAction the
 * application creator, those options and a `prepare` step. That step puts the question and writes
 * the settings, and its result says whether the user agreed.
 */
#include "framework/server/cmd/testnet.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "framework/client/cmd.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/server/start/start.h"

namespace framework::server::cmd {

namespace fe = framework::errors;

namespace {

// Turns "  YES \r" into "yes". A string of blanks is emptied by the first erase, after which the
// second has nothing to remove. The characters are taken as unsigned char because std::isspace and
// std::tolower are undefined for negative values.
std::string lowerTrim(std::string s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// `in` is not owned: the handler keeps the bare pointer, so a stream given here must outlive the
// command. Null means the client Context's input.
std::unique_ptr<cli::Command> InPlaceTestnetCreator(types::AppCreator testnetAppCreator, std::istream* in,
                                                    start::StartCommandHandlerFunc handler) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "in-place-testnet [newChainID] [newOperatorAddress]";
  c->Short = "Create and start a testnet from current local state";
  c->Long =
      "Create and start a testnet from current local state.\n"
      "After utilizing this command the network will start. If the network is stopped,\n"
      "the normal \"start\" command should be used. Re-using this command on state that\n"
      "has already been modified by this command could result in unexpected behavior.\n"
      "\n"
      "Additionally, the first block may take up to one minute to be committed, depending\n"
      "on how old the block is. For instance, if a snapshot was taken weeks ago and we want\n"
      "to turn this into a testnet, it is possible lots of pending state needs to be committed\n"
      "(expiring locks, etc.). It is recommended that you should wait for this block to be committed\n"
      "before stopping the daemon.\n"
      "\n"
      "If the --trigger-testnet-upgrade flag is set, the upgrade handler specified by the flag will be run\n"
      "on the first block of the testnet.\n"
      "\n"
      "Regardless of whether the flag is set or not, if any new stores are introduced in the daemon being run,\n"
      "those stores will be registered in order to prevent panics. Therefore, you only need to set the flag\n"
      "if you want to test the upgrade handler itself.\n";
  c->Example = "in-place-testnet localosmosis osmo12smx2wdlyttvyzvzg54y2vnqwq2qjateuf7thj";
  c->Args = cli::ExactArgs(2);
  start::StartCmdOptions opts;
  // Adapts OpenDB to the shared pointer the start options use; an error is passed on unchanged.
  opts.DBOpener = [](const std::string& home, const std::string& backend) {
    auto db = OpenDB(home, backend);
    if (!db) return fe::Result<std::shared_ptr<store::db::DB>>(fe::Fail(db.error()));
    return fe::Result<std::shared_ptr<store::db::DB>>(std::shared_ptr<store::db::DB>(std::move(*db)));
  };
  opts.StartCommandHandler = std::move(handler);
  start::addStartNodeFlags(*c, opts);
  c->Flags().String("trigger-testnet-upgrade", "", "",
                    "If set (example: \"v21\"), triggers the v21 upgrade handler to run on the first block of the "
                    "testnet");
  c->Flags().Bool("skip-confirmation", "", false, "Skip the confirmation prompt");
  // `opts` is captured by copy, which is why it has to be complete by now: a later change to the
  // local would not reach the handler.
  c->RunE = [creator = std::move(testnetAppCreator), opts, in](cli::Command& cmd,
                                                                 const std::vector<std::string>& args) -> fe::Error {
    // Holds cmd and args by reference. That works for a call made while RunE is running; `prepare`
    // must not be kept after it returns.
    auto prepare = [&cmd, &args, in](Context& svr) -> fe::Result<bool> {
      if (!cmd.Flags().GetBool("skip-confirmation").value_or(false)) {
        cmd.OutOrStdout() << "This operation will modify state in your data folder and cannot be undone. Do you want "
                             "to continue? (y/n)\n";
        // Without the flush the question could still sit in the buffer while the read below waits
        // for an answer.
        cmd.OutOrStdout().flush();
        std::string line;
        // The client Context's reader over standard input, which the other
        // prompts of the process share.
        std::istream* from = in != nullptr ? in : client::GetClientContextFromCmd(cmd).Input;
        // At the end of input the line stays empty, which counts as a refusal, so a run without a
        // terminal needs --skip-confirmation. Standard input is the last resort when neither
        // stream is set.
        std::getline(from != nullptr ? *from : std::cin, line);
        const std::string answer = lowerTrim(line);
        // Accepts "y" and "yes" in either case with blanks around them; anything else cancels,
        // "yeah" included.
        if (answer != "y" && answer != "yes") {
          cmd.OutOrStdout() << "Operation canceled.\n";
          // A refusal is a value, not an error, and it comes before the settings below are
          // touched.
          return false;
        }
      }
      svr.Viper->Set("is-testnet", "true");
      // ExactArgs(2) guarantees that both arguments exist. Their content is not checked here.
      svr.Viper->Set("new-chain-ID", args[0]);
      svr.Viper->Set("new-operator-addr", args[1]);
      return true;
    };
    return start::runStartAction(cmd, creator, opts, false, prepare);
  };
  return c;
}

}  // namespace framework::server::cmd
