#include "targets/settings_archive.h"

#include "core/errors.h"
#include "core/library_functions.h"
#include "platform/platform.h"

#include <QFile>
#include <QSet>
#include <memory>
#include <zip.h>

namespace {

// libzip, opened on the first archive read or written.
#define VELMORA_ZIP_FUNCTIONS(F)                                                                   \
    F(zip_close)                                                                                   \
    F(zip_discard)                                                                                 \
    F(zip_error_fini)                                                                              \
    F(zip_error_init)                                                                              \
    F(zip_error_init_with_code)                                                                    \
    F(zip_error_strerror)                                                                          \
    F(zip_fclose)                                                                                  \
    F(zip_file_add)                                                                                \
    F(zip_file_get_error)                                                                          \
    F(zip_fopen_index)                                                                             \
    F(zip_fread)                                                                                   \
    F(zip_get_error)                                                                               \
    F(zip_get_name)                                                                                \
    F(zip_get_num_entries)                                                                         \
    F(zip_name_locate)                                                                             \
    F(zip_open)                                                                                    \
    F(zip_open_from_source)                                                                        \
    F(zip_set_file_compression)                                                                    \
    F(zip_source_buffer)                                                                           \
    F(zip_source_buffer_create)                                                                    \
    F(zip_source_close)                                                                            \
    F(zip_source_error)                                                                            \
    F(zip_source_free)                                                                             \
    F(zip_source_keep)                                                                             \
    F(zip_source_open)                                                                             \
    F(zip_source_read)                                                                             \
    F(zip_stat_index)                                                                              \
    F(zip_stat_init)

// Holds one pointer per name in the list above. Each member has the same name as its function,
// hence the :: in the type. A further libzip call needs its name in the list first.
struct ZipFunctions {
#define VELMORA_DECLARE(name) decltype(&::name) name = nullptr;
    VELMORA_ZIP_FUNCTIONS(VELMORA_DECLARE)
#undef VELMORA_DECLARE
};

const ZipFunctions& zip_lib() {
    // A failed lookup throws, and the next archive tries again.
    static const ZipFunctions functions = [] {
        const QString file = platform::layer().zip_library_file();
        // Filled as a local and returned whole, so callers never see a half-filled table.
        ZipFunctions found;
#define VELMORA_RESOLVE(name)                                                                      \
    found.name = reinterpret_cast<decltype(&::name)>(library_function(file, #name));
        VELMORA_ZIP_FUNCTIONS(VELMORA_RESOLVE)
#undef VELMORA_RESOLVE
        return found;
    }();
    return functions;
}

// The text belongs to `error` and is copied into the message here, so this must run before the
// error is finalised or its owner is freed.
AppError zip_failure(const QString& what, zip_error_t* error) {
    return AppError(QStringLiteral("ZipError"),
                    what + QStringLiteral(": ") +
                        QString::fromUtf8(zip_lib().zip_error_strerror(error)));
}

// Reads the archive's last error, so call it before any other operation on the archive can replace
// that error.
AppError zip_failure(const QString& what, zip_t* archive) {
    return zip_failure(what, zip_lib().zip_get_error(archive));
}

// Drops one reference; the source itself goes away with the last one.
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_lib().zip_source_free(source); }
};
struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_lib().zip_discard(archive); }
};
struct FileClose {
    void operator()(zip_file_t* file) const { zip_lib().zip_fclose(file); }
};

// Reads the source from its start to its end. A read of 0 bytes ends the loop normally, a negative
// result is an error.
QByteArray read_source(zip_source_t* source) {
    if (zip_lib().zip_source_open(source) < 0)
        throw zip_failure(QStringLiteral("Cannot read the archive"),
                          zip_lib().zip_source_error(source));
    QByteArray bytes;
    char chunk[16384];
    zip_int64_t got = 0;
    while ((got = zip_lib().zip_source_read(source, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, qsizetype(got));
    // Remembered so that the source is closed on the failure path too, before the throw.
    const bool failed = got < 0;
    zip_lib().zip_source_close(source);
    if (failed)
        throw zip_failure(QStringLiteral("Cannot read the archive"),
                          zip_lib().zip_source_error(source));
    return bytes;
}

// Which of two entries of one name counts is nowhere agreed (libzip finds the first, other
// tools the last): an archive that holds a name twice is no settings archive.
void refuse_repeated_names(zip_t* archive) {
    QSet<QByteArray> seen;
    const zip_int64_t count = zip_lib().zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        // Names as zip_name_locate compares them.
        const char* name = zip_lib().zip_get_name(archive, zip_uint64_t(index), 0);
        if (!name)
            throw zip_failure(QStringLiteral("Cannot read the archive"), archive);
        const QByteArray key(name);
        if (seen.contains(key))
            throw AppError(QStringLiteral("ZipError"),
                           QStringLiteral("The archive holds the entry '%1' more than once")
                               .arg(QString::fromUtf8(key)));
        seen.insert(key);
    }
}

// A missing entry is no error and gives nullopt. One that is present but cannot be read, or is too
// large, throws.
std::optional<QByteArray> read_entry(zip_t* archive, const char* name) {
    const zip_int64_t index = zip_lib().zip_name_locate(archive, name, 0);
    if (index < 0)
        return std::nullopt;
    const QString label = QString::fromLatin1(name);
    zip_stat_t stat;
    zip_lib().zip_stat_init(&stat);
    if (zip_lib().zip_stat_index(archive, zip_uint64_t(index), 0, &stat) < 0)
        throw zip_failure(QStringLiteral("Cannot read '%1'").arg(label), archive);
    // The size counts only when the valid bit says it was filled in. An entry of exactly the limit
    // passes; one byte more is refused.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(max_settings_entry_size))
        throw AppError(QStringLiteral("ZipError"),
                       QStringLiteral("'%1' in the archive is too large").arg(label));
    std::unique_ptr<zip_file_t, FileClose> file(
        zip_lib().zip_fopen_index(archive, zip_uint64_t(index), 0));
    if (!file)
        throw zip_failure(QStringLiteral("Cannot read '%1'").arg(label), archive);
    // The stated size is the archive's word only: the read itself is bounded as well.
    QByteArray bytes;
    char chunk[16384];
    zip_int64_t got = 0;
    while ((got = zip_lib().zip_fread(file.get(), chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, qsizetype(got));
        // Checked after each piece, so at most one chunk of 16384 bytes beyond the limit is held.
        if (bytes.size() > max_settings_entry_size)
            throw AppError(QStringLiteral("ZipError"),
                           QStringLiteral("'%1' in the archive is too large").arg(label));
    }
    if (got < 0)
        throw zip_failure(QStringLiteral("Cannot read '%1'").arg(label),
                          zip_lib().zip_file_get_error(file.get()));
    return bytes;
}

} // namespace

// When a name occurs twice, the later content replaces the earlier. An empty list gives 22 bytes:
// the 4 of the signature and 18 zeros.
QByteArray build_settings_archive(const QList<QPair<QString, QByteArray>>& entries) {
    // libzip writes no file at all for an archive without entries; the empty archive is just
    // its end-of-central-directory record.
    if (entries.isEmpty())
        return QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

    zip_error_t error;
    zip_lib().zip_error_init(&error);
    // Declared before the archive and so destroyed after it: on a throw the archive is discarded
    // first, then our reference to the buffer is dropped.
    std::unique_ptr<zip_source_t, SourceFree> target(
        zip_lib().zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target)
        throw zip_failure(QStringLiteral("Cannot create the archive"), &error);
    std::unique_ptr<zip_t, ArchiveDiscard> archive(
        zip_lib().zip_open_from_source(target.get(), ZIP_TRUNCATE, &error));
    if (!archive)
        throw zip_failure(QStringLiteral("Cannot create the archive"), &error);
    // The archive takes a reference of its own; ours keeps the buffer after zip_close.
    zip_lib().zip_source_keep(target.get());

    for (const auto& [name, content] : entries) {
        // libzip reads the buffer only at zip_close; `entries` outlives that.
        zip_source_t* data = zip_lib().zip_source_buffer(archive.get(), content.constData(),
                                                         zip_uint64_t(content.size()), 0);
        if (!data)
            throw zip_failure(QStringLiteral("Cannot add '%1'").arg(name), archive.get());
        const QByteArray utf8 = name.toUtf8();
        const zip_int64_t index = zip_lib().zip_file_add(archive.get(), utf8.constData(), data,
                                                         ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive owns the source only once zip_file_add has succeeded; until then it is
            // ours to free.
            zip_lib().zip_source_free(data);
            throw zip_failure(QStringLiteral("Cannot add '%1'").arg(name), archive.get());
        }
        // The level 0 asks for the default compression level, not for none.
        if (zip_lib().zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE,
                                               0) < 0)
            throw zip_failure(QStringLiteral("Cannot add '%1'").arg(name), archive.get());
    }
    // A successful close frees the archive, so the pointer is then released without a discard.
    // After a failed one the archive still exists, and the deleter has to discard it.
    if (zip_lib().zip_close(archive.get()) < 0)
        throw zip_failure(QStringLiteral("Cannot write the archive"), archive.get());
    archive.release();
    // The finished bytes now sit in the source that was kept above.
    return read_source(target.get());
}

SettingsArchive read_settings_archive(const QString& path) {
    int code = 0;
    const QByteArray native = QFile::encodeName(path);
    std::unique_ptr<zip_t, ArchiveDiscard> archive(
        zip_lib().zip_open(native.constData(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t error;
        zip_lib().zip_error_init_with_code(&error, code);
        const AppError failure = zip_failure(QStringLiteral("Cannot open '%1'").arg(path), &error);
        zip_lib().zip_error_fini(&error);
        throw failure;
    }
    refuse_repeated_names(archive.get());
    SettingsArchive result;
    result.config_ini = read_entry(archive.get(), config_entry_name);
    result.settings_json = read_entry(archive.get(), settings_entry_name);
    return result;
}
