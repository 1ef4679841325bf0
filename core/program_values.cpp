#include "core/program_values.h"

#include "core/app_paths.h"
#include "core/translator.h"
#include "platform/platform.h"

#include <QDir>
#include <memory>

namespace {
ProgramValues values;
QStringList given_arguments;
std::unique_ptr<Translator> the_translator;
} // namespace

void fix_program_values() {
    values.app_data_dir = get_app_data_dir();
    values.base_dir = platform::layer().program_dir();
    values.prod_settings_file = QDir(values.app_data_dir).filePath(QStringLiteral("settings.json"));
    values.ini_file = _resolve_ini_path();
    the_translator = std::make_unique<Translator>(QStringLiteral("de"));
}

const ProgramValues& program_values() { return values; }

void fix_start_arguments(int argc, const char* const* argv) {
    given_arguments.clear();
    for (int i = 1; i < argc; ++i)
        given_arguments << QString::fromLocal8Bit(argv[i]);
}

const QStringList& start_arguments() {
    return given_arguments;
}

Translator& translator() {
    // Serves callers that come before fix_program_values, which replaces the object: a reference
    // taken earlier must not be kept across that call.
    if (!the_translator)
        the_translator = std::make_unique<Translator>(QStringLiteral("de"));
    return *the_translator;
}
