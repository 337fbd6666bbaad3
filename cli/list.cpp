// vistrel-cli list: the loggers present, one line each.
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/record_json.h"
#include "info/device_texts.h"
#include "ops/messages.h"

namespace cli {
namespace {

struct ListOptions {
    bool json = false;
};

int RunList(Context& context, const ListOptions& options) {
    const device::DeviceApi* api = context.Api();
    if (api == nullptr) return kExitFailed;
    const std::vector<FoundLogger> loggers = FindLoggers(*api);

    if (options.json) {
        Json list = Json::array();
        for (const FoundLogger& logger : loggers) {
            Json entry = {{"index", logger.index}};
            if (logger.settings) {
                AddIdentityJson(entry, *logger.settings);
            } else {
                entry["error"] = logger.failure;
            }
            list.push_back(std::move(entry));
        }
        PrintOut(JsonText(list, 2));
    } else {
        for (const FoundLogger& logger : loggers) {
            std::string line = std::to_string(logger.index) + "  ";
            if (logger.settings) {
                const device::SettingsBlock& block = *logger.settings;
                line += LoggerName(logger) + "  " +
                        info::TypeName(block.deviceType(), info::kEnglish,
                                       info::DecodeVariant::PageRead) +
                        "  " + LanguageText(block.language());
            } else {
                line += "-  " + logger.failure;
            }
            PrintOut(line);
        }
    }
    if (loggers.empty()) {
        PrintError(ops::MessageOf(ops::ReadStatus::OpenFailed));
        return kExitNoLogger;
    }
    return kExitOk;
}

}  // namespace

void AddListCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<ListOptions>();
    CLI::App* list =
        app.add_subcommand("list", "List the loggers present: index, serial, type and language");
    list->add_flag("--json", options->json, "print a JSON array instead");
    list->callback([&context, options] {
        context.run = [&context, options] { return RunList(context, *options); };
    });
}

}  // namespace cli
