/*
 * Highlights code by running Prism's JavaScript grammars in a QJSEngine on a thread of its own,
 * and cuts the results into themed pieces. On its owner's thread, CodeHighlighter maps a fence's
 * language to a grammar through PrismComponents, which it reads from components.json on first use.
 * It answers from an LRU cache guarded by a mutex, and otherwise sends work through queues: jobs
 * and piece requests go to the worker thread, and results come back through delivery queues.
 * PrismWorker owns the engine, loads each grammar on demand after the grammars it requires, and
 * turns the engine's flat JSON output into tokens. The worker and its thread are created by the
 * first request that needs them; the worker thread fills the cache, and the owner's thread reads
 * it.
 */
#include "codehighlighter.h"

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped here, outside talvora. The
// constructor calls it so the scripts are registered before any of them is read.
static void initPrismResources() { Q_INIT_RESOURCE(talvora_prism); }

Q_LOGGING_CATEGORY(lcHighlighter, "talvora.screens.highlighter")

namespace talvora {

namespace {

// Bounds ensureGrammar's recursion through the "require" lists. A chain deeper than this fails the
// grammar instead of recursing further. So does a cycle, such as A requiring B requiring A, which
// recurses until the depth passes 16.
constexpr int kMaxRequireDepth = 16;

// Names people put on fences that Prism knows under another name.
constexpr std::pair<const char *, const char *> kExtraAliases[] = {
    {"c++", "cpp"},     {"cxx", "cpp"},          {"cc", "cpp"},       {"hpp", "cpp"},         {"h", "c"},
    {"golang", "go"},   {"zsh", "bash"},         {"ps1", "powershell"}, {"rs", "rust"},     {"make", "makefile"},
    {"patch", "diff"},  {"jsonc", "json"},       {"proto", "protobuf"}, {"gql", "graphql"}, {"tf", "hcl"},
    {"objective-c", "objectivec"}, {"console", "shell-session"},
};

// Prism's own names of its plain-text grammar.
bool isPlainName(const QString &name)
{
    // The empty name counts as plain, so a fence without a language never reaches the grammar
    // table.
    return name.isEmpty() || name == u"plain" || name == u"plaintext" || name == u"text" || name == u"txt";
}

// A missing or unreadable file gives an empty string. The caller then sees an empty script or
// empty JSON and reports that instead.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// components.json gives "require" and "alias" either as one string or as an array, and both become
// a list. Any other value, including a missing one, gives an empty list, because toArray() of a
// non-array is empty.
QStringList asList(const QJsonValue &value)
{
    QStringList list;
    if (value.isString())
        list << value.toString();
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

// What components.json says about the languages: each id's required grammars, and every alias.
struct PrismComponents {
    QHash<QString, QStringList> required; // id -> the grammars it needs first
    QHash<QString, QString> ids; // id or alias -> id

    // A missing or malformed components.json leaves both tables empty. After that, grammarFor maps
    // every name that is not plain to an empty grammar, and the code stays unhighlighted.
    static std::shared_ptr<const PrismComponents> read(const QString &root)
    {
        auto components = std::make_shared<PrismComponents>();
        const QJsonObject languages =
            QJsonDocument::fromJson(readText(root + QLatin1String("/components.json")).toUtf8())
                .object()
                .value(QLatin1String("languages"))
                .toObject();
        if (languages.isEmpty())
            qCWarning(lcHighlighter) << "no grammar list in" << root;
        for (auto it = languages.begin(); it != languages.end(); ++it) {
            // "meta" holds settings for the whole list, not a language.
            if (it.key() == u"meta")
                continue;
            const QJsonObject entry = it.value().toObject();
            components->required.insert(it.key(), asList(entry.value(QLatin1String("require"))));
            // Each id maps to itself, so grammarFor looks up ids and aliases in one table.
            components->ids.insert(it.key(), it.key());
            for (const QString &alias : asList(entry.value(QLatin1String("alias"))))
                components->ids.insert(alias, it.key());
        }
        // An extra alias is added only when its target was read from the file, and it replaces a
        // file alias of the same name. For example, "c++" → "cpp" exists only if "cpp" is listed.
        for (const auto &[alias, id] : kExtraAliases) {
            if (components->required.contains(QLatin1String(id)))
                components->ids.insert(QLatin1String(alias), QLatin1String(id));
        }
        return components;
    }
};

// Lives on the highlighter's thread and owns the engine there.
class PrismWorker : public QObject {
public:
    PrismWorker(QString root, std::shared_ptr<const PrismComponents> components)
        : m_root(std::move(root))
        , m_components(std::move(components))
    {
    }

    // The tokenize function belongs to the engine, so it is dropped before the engine is deleted.
    // exchange() clears the pointer that interrupt() reads from the GUI thread.
    ~PrismWorker() override
    {
        m_tokenize = QJSValue();
        delete m_engine.exchange(nullptr);
    }

    // Called from the GUI thread to end a run that takes long, when the highlighter goes away.
    void interrupt()
    {
        // m_stopping is set first, so an engine created after this call starts interrupted (see
        // ensureEngine), and later run() calls return plain code without touching the engine.
        m_stopping = true;
        if (QJSEngine *engine = m_engine.load())
            engine->setInterrupted(true);
    }

    CodeHighlightPtr run(const QString &code, const QString &grammar)
    {
        // Stopping, an engine that would not start, and a grammar that would not load all give the
        // plain highlight rather than an error.
        if (m_stopping || !ensureEngine() || !ensureGrammar(grammar, 0))
            return CodeHighlighter::plain(code);
        const QJSValue json = m_tokenize.call({code, grammar});
        if (json.isError()) {
            if (!m_stopping)
                qCWarning(lcHighlighter).noquote() << "highlighting" << grammar << "failed:" << json.toString();
            return CodeHighlighter::plain(code);
        }
        // The result is a flat array that alternates a token's text with its space-separated
        // kinds. For example, ["int", "keyword", " x", ""] gives ("int", [keyword]) and (" x",
        // []). Joining the texts gives back the code.
        const QJsonArray flat = QJsonDocument::fromJson(json.toString().toUtf8()).array();
        auto result = std::make_shared<CodeHighlight>();
        result->grammar = grammar;
        result->code = code;
        result->highlighted = true;
        result->tokens.reserve(flat.size() / 2);
        // Only whole pairs are read; a trailing unpaired element is dropped.
        for (qsizetype i = 0; i + 1 < flat.size(); i += 2) {
            const QString kinds = flat.at(i + 1).toString();
            // Each distinct kinds string is split once and kept in m_kinds, so tokens with the
            // same kinds share one QStringList. m_kinds is used only on the worker thread and
            // keeps every combination it has seen.
            auto known = m_kinds.constFind(kinds);
            if (known == m_kinds.cend())
                known = m_kinds.insert(kinds, kinds.split(u' ', Qt::SkipEmptyParts));
            result->tokens.append(HighlightToken{flat.at(i).toString(), *known});
        }
        return result;
    }

private:
    bool ensureEngine()
    {
        // Once an engine exists, the answer is whether talvoraTokenize was found. A start that
        // failed is not retried, so every later run() gives plain code.
        if (m_engine.load())
            return m_tokenize.isCallable();
        auto *engine = new QJSEngine;
        // The engine is published before any script runs, so interrupt() can stop a long
        // evaluation. The m_stopping check after the store covers an interrupt that came just
        // before it.
        m_engine = engine;
        if (m_stopping)
            engine->setInterrupted(true);
        // highlight.js is evaluated before Prism's core.
        for (const QString &file : {QStringLiteral("highlight.js"), QStringLiteral("components/prism-core.min.js")}) {
            const QJSValue result = engine->evaluate(readText(m_root + u'/' + file), file);
            if (result.isError()) {
                qCWarning(lcHighlighter).noquote() << "cannot start the highlighter:" << file << result.toString();
                return false;
            }
        }
        if (!engine->globalObject().property(QStringLiteral("Prism")).isObject()) {
            qCWarning(lcHighlighter).noquote() << "cannot start the highlighter: no Prism in" << m_root;
            return false;
        }
        m_tokenize = engine->globalObject().property(QStringLiteral("talvoraTokenize"));
        // Prism's own bundle comes with these; some grammars extend them when they are there.
        for (const char *id : {"markup", "css", "clike", "javascript"})
            ensureGrammar(QLatin1String(id), 0);
        return m_tokenize.isCallable();
    }

    bool ensureGrammar(const QString &id, int depth)
    {
        // Loaded grammars and plain names succeed at once. Failed grammars and unlisted ids fail
        // without another evaluation, so a bad grammar is logged only once.
        if (isPlainName(id) || m_loaded.contains(id))
            return true;
        // An id missing from components.json is refused before a file name is built from it.
        if (m_failed.contains(id) || depth > kMaxRequireDepth || !m_components->required.contains(id))
            return false;
        // Required grammars load first, depth-first. If one of them fails, this grammar is marked
        // failed too, but any requirements that did load stay loaded.
        for (const QString &required : m_components->required.value(id)) {
            if (!ensureGrammar(required, depth + 1)) {
                m_failed.insert(id);
                return false;
            }
        }
        QJSEngine *engine = m_engine.load();
        const QString file = QStringLiteral("prism-%1.min.js").arg(id);
        const QJSValue result = engine->evaluate(readText(m_root + QLatin1String("/components/") + file), file);
        // A script that evaluates without an error but defines nothing under Prism.languages[id]
        // also counts as failed.
        const bool defined = !result.isError()
                             && engine->globalObject()
                                    .property(QStringLiteral("Prism"))
                                    .property(QStringLiteral("languages"))
                                    .property(id)
                                    .isObject();
        if (!defined) {
            // No warning is logged while stopping, because an interrupted engine makes every
            // evaluation fail.
            if (!m_stopping)
                qCWarning(lcHighlighter).noquote()
                    << "grammar" << id << "cannot be used:"
                    << (result.isError() ? result.toString() : QStringLiteral("it defines no language"));
            m_failed.insert(id);
            return false;
        }
        m_loaded.insert(id);
        return true;
    }

    const QString m_root;
    const std::shared_ptr<const PrismComponents> m_components;
    // Atomic because interrupt() reads it from the GUI thread while the worker thread creates and
    // deletes the engine. The other members are used only on the worker thread.
    std::atomic<QJSEngine *> m_engine{nullptr};
    std::atomic<bool> m_stopping{false};
    QJSValue m_tokenize;
    QSet<QString> m_loaded;
    QSet<QString> m_failed;
    QHash<QString, QStringList> m_kinds;
};

CodeHighlighter::CodeHighlighter(QObject *parent)
    : CodeHighlighter(defaultScriptRoot(), parent)
{
}

CodeHighlighter::CodeHighlighter(const QString &scriptRoot, QObject *parent)
    : QObject(parent)
    , m_scriptRoot(scriptRoot)
{
    // Registers the Prism scripts as resources, so defaultScriptRoot() resolves before the worker
    // reads anything.
    initPrismResources();
    m_thread.setObjectName(QStringLiteral("highlighter"));
    // Prism's grammars nest deeply; give the engine room on every platform.
    m_thread.setStackSize(8 * 1024 * 1024);
}

CodeHighlighter::~CodeHighlighter()
{
    // m_worker is set only once the thread has been started, so a highlighter that never got a
    // request has no thread to stop. interrupt() comes first, so wait() does not sit through a
    // long tokenisation.
    if (m_worker) {
        m_worker->interrupt();
        QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread.quit();
        m_thread.wait();
    }
}

CodeHighlighter *CodeHighlighter::shared()
{
    // The QPointer turns null when the application deletes the highlighter, so a later call makes
    // a new one instead of returning a dangling pointer.
    static QPointer<CodeHighlighter> instance;
    if (!instance)
        instance = new CodeHighlighter(QCoreApplication::instance());
    return instance;
}

const PrismComponents &CodeHighlighter::components() const
{
    // The components are read lazily and kept; the member is mutable because grammarFor(), which
    // needs them, is const.
    if (!m_components)
        m_components = PrismComponents::read(m_scriptRoot);
    return *m_components;
}

QString CodeHighlighter::grammarFor(const QString &language) const
{
    // An answer names few languages, each for many blocks: the names seen are kept with their grammar.
    if (const auto known = m_grammars.constFind(language); known != m_grammars.cend())
        return *known;
    const QString name = language.trimmed().toLower();
    // For example, " C++ " trims and lowercases to "c++", which the extra aliases map to "cpp". A
    // name that is neither plain nor known gives an empty grammar.
    const QString grammar = isPlainName(name) ? QStringLiteral("plain") : components().ids.value(name);
    if (m_grammars.size() < 256)
        m_grammars.insert(language, grammar);
    return grammar;
}

CodeHighlightPtr CodeHighlighter::plain(const QString &code)
{
    auto result = std::make_shared<CodeHighlight>();
    result->grammar = QStringLiteral("plain");
    result->code = code;
    // Empty code gives no tokens, and joining the tokens still gives the code. highlighted stays
    // false.
    if (!code.isEmpty())
        result->tokens.append(HighlightToken{code, {}});
    return result;
}

CodeHighlightPtr CodeHighlighter::cached(const QString &code, const QString &language)
{
    const QString grammar = grammarFor(language);
    // Unknown languages get the plain highlight too, so null means only that the engine has to
    // run.
    if (grammar.isEmpty() || grammar == u"plain")
        return plain(code);
    return lookup(Key{grammar, code});
}

void CodeHighlighter::highlight(const QString &code, const QString &language, QObject *context,
                                std::function<void(const CodeHighlightPtr &)> done)
{
    CodeHighlightPtr ready = cached(code, language);
    // Even a ready result is handed over through the event loop, so `done` is never called before
    // highlight() returns.
    if (ready) {
        QMetaObject::invokeMethod(
            this,
            [context = QPointer<QObject>(context), done = std::move(done), ready] {
                if (context)
                    done(ready);
            },
            Qt::QueuedConnection);
        return;
    }
    // The key is hashed here, on the owner's thread; the worker thread then stores it without
    // hashing it again.
    const Key key{grammarFor(language), code};
    auto pending = m_pending.find(key);
    // A run for this key is already queued. This waiter joins it and gets the same result.
    if (pending != m_pending.end()) {
        pending->append(Waiter{context, std::move(done)});
        return;
    }
    m_pending.insert(key, {Waiter{context, std::move(done)}});
    startWorker();
    // The worker pointer is taken here on the owner's thread, so the job does not read m_worker
    // from the worker thread.
    PrismWorker *worker = m_worker;
    toWorker([this, worker, key] {
        CodeHighlightPtr result = worker->run(key.second, key.first);
        ++m_engineRuns;
        // The result is cached on the worker thread before it is delivered, so a cached() call
        // made before delivery may already find it.
        store(key, result);
        // finished() runs on the owner's thread, the only thread that uses m_pending, which is why
        // m_pending needs no lock.
        toOwner([this, key, result] { finished(key, result); });
    });
}

CodePiecesPtr CodeHighlighter::makePieces(const CodeHighlightPtr &highlight, bool dark, int linesPerPiece)
{
    CodeTheme::Pieces cut = CodeTheme::forDark(dark).pieces(highlight->tokens, linesPerPiece);
    auto pieces = std::make_shared<CodePieces>();
    pieces->highlight = highlight;
    pieces->dark = dark;
    pieces->framed.reserve(cut.spans.size());
    pieces->hashes.reserve(cut.spans.size());
    // Each piece is framed by itself and hashed, so a view can tell by hash which pieces differ.
    // The last piece is also kept without its frame, so appended text can go on from its spans.
    for (const QString &spans : std::as_const(cut.spans)) {
        pieces->framed.append(CodeTheme::framed(spans, {}));
        pieces->hashes.append(qHash(pieces->framed.last()));
    }
    pieces->lastSpans = cut.spans.last();
    pieces->starts = std::move(cut.starts);
    pieces->widths = std::move(cut.widths);
    pieces->lastLines = cut.lastLines;
    pieces->lastColumn = cut.lastColumn;
    return pieces;
}

CodePiecesPtr CodeHighlighter::cachedPieces(const QString &code, const QString &language, bool dark,
                                            int linesPerPiece)
{
    const QString grammar = grammarFor(language);
    if (grammar.isEmpty() || grammar == u"plain")
        return nullptr;
    const Key key{grammar, code};
    const std::lock_guard lock(m_cacheMutex);
    const auto it = m_cache.constFind(key);
    if (it == m_cache.cend())
        return nullptr;
    // Index 1 holds the dark pieces and index 0 the light ones.
    const CodePiecesPtr &pieces = (*it)->pieces[dark ? 1 : 0];
    // For example, cached pieces whose last piece has 7 lines pass for a request of 8 lines per
    // piece and fail for a request of 5.
    if (!usable(pieces, linesPerPiece))
        return nullptr;
    // A hit moves the entry to the front of the LRU. splice keeps the iterator that m_cache holds
    // valid.
    m_lru.splice(m_lru.begin(), m_lru, *it);
    return pieces;
}

bool CodeHighlighter::highlightPieces(const QString &code, const QString &language, bool dark, int linesPerPiece,
                                      QObject *context, std::function<void(CodePiecesPtr)> done, bool growing,
                                      CodePiecesPtr *ready)
{
    QString grammar = grammarFor(language);
    if (grammar.isEmpty())
        grammar = QStringLiteral("plain");
    // Growing code is not looked up: its key is not hashed.
    const bool lookedUp = grammar != u"plain" && !growing;
    // Growing code gets an unhashed key, because it is never looked up or stored.
    const Key key(grammar, code, lookedUp);
    CodeHighlightPtr tokens;
    // Plain code gets its single token here and skips the cache; the worker only cuts it into
    // pieces.
    if (grammar == u"plain") {
        tokens = plain(code);
    } else if (lookedUp) {
        // One look: the pieces, or the highlight to cut into pieces.
        const std::lock_guard lock(m_cacheMutex);
        // Everything happens under one lock. A hit refreshes the entry; with `ready` given and
        // usable pieces, they are returned at once and nothing is posted. Otherwise the cached
        // highlight travels with the request, so the worker only cuts it.
        if (const auto it = m_cache.constFind(key); it != m_cache.cend()) {
            m_lru.splice(m_lru.begin(), m_lru, *it);
            const CacheEntry &entry = m_lru.front();
            if (ready && usable(entry.pieces[dark ? 1 : 0], linesPerPiece)) {
                *ready = entry.pieces[dark ? 1 : 0];
                return false;
            }
            tokens = entry.value;
        }
    }
    // A null `tokens` tells makeRequested() to run the engine.
    post(PiecesRequest{key, std::move(tokens), {}, dark, linesPerPiece, growing, context, std::move(done)});
    return true;
}

void CodeHighlighter::highlightGrowingPieces(const CodeHighlightPtr &before, QStringView appended,
                                             const QString &language, bool dark, int linesPerPiece, QObject *context,
                                             std::function<void(CodePiecesPtr)> done)
{
    QString grammar = grammarFor(language);
    if (grammar.isEmpty())
        grammar = QStringLiteral("plain");
    // Only `appended` is copied here; makeRequested() prepends `before`'s code on the worker
    // thread.
    post(PiecesRequest{Key(std::move(grammar), appended.toString(), false), {}, before, dark, linesPerPiece, true,
                       context, std::move(done)});
}

void CodeHighlighter::post(PiecesRequest request)
{
    // The worker is started before posting, because the wake-up call below targets m_worker. That
    // call is made only when the queue turns from empty to non-empty.
    startWorker();
    if (m_pieceRequests.post(std::move(request))) {
        QMetaObject::invokeMethod(
            m_worker, [this] { m_pieceRequests.handleAll([this](PiecesRequest &request) { makeRequested(request); }); },
            Qt::QueuedConnection);
    }
}

void CodeHighlighter::makeRequested(PiecesRequest &request)
{
    if (request.before) {
        // Growing code: the earlier code and what was appended to it, put together here.
        QString &code = request.key.second;
        // For example, `before`'s code "int a" and the appended ";\n" give "int a;\n". `before` is
        // then reset, so the earlier highlight is let go of on this thread.
        code.prepend(request.before->code);
        request.before.reset();
    }
    CodeHighlightPtr highlight = std::move(request.tokens);
    if (!highlight) {
        highlight = m_worker->run(request.key.second, request.key.first);
        ++m_engineRuns;
    }
    CodePiecesPtr pieces = makePieces(highlight, request.dark, request.linesPerPiece);
    // Plain and growing results are not stored; only a key that was looked up carries a hash made
    // on the requesting thread.
    if (request.key.first != u"plain" && !request.growing)
        store(request.key, highlight, pieces);
    deliver(PiecesDelivery{std::move(pieces), std::move(request.context), std::move(request.done)});
}

void CodeHighlighter::release(std::shared_ptr<const void> result)
{
    // Only the last reference is sent back, because dropping one of several frees nothing. Without
    // a worker, the result is simply dropped here. The job's capture is freed when handleAll
    // clears its batch on the worker thread.
    if (!m_worker || !result || result.use_count() > 1)
        return;
    toWorker([result = std::move(result)] { Q_UNUSED(result) });
}

void CodeHighlighter::toWorker(std::function<void()> job)
{
    // Posts a wake-up only when the queue was empty, so jobs posted together run in one call of
    // handleAll.
    if (m_jobs.post(std::move(job))) {
        QMetaObject::invokeMethod(
            m_worker, [this] { m_jobs.handleAll([](std::function<void()> &job) { job(); }); },
            Qt::QueuedConnection);
    }
}

void CodeHighlighter::toOwner(std::function<void()> delivery)
{
    if (m_deliveries.post(std::move(delivery))) {
        QMetaObject::invokeMethod(
            this, [this] { m_deliveries.handleAll([](std::function<void()> &delivery) { delivery(); }); },
            Qt::QueuedConnection);
    }
}

void CodeHighlighter::deliver(PiecesDelivery delivery)
{
    // A delivery already on its way will also handle this one.
    if (!m_pieceDeliveries.post(std::move(delivery)))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pieceDeliveries.handleAll([this](PiecesDelivery &delivery) {
                // Pieces whose context is gone go back to the worker thread through release(), so
                // freeing them does not hold up this thread.
                if (delivery.context)
                    delivery.done(std::move(delivery.pieces));
                else
                    release(std::move(delivery.pieces));
            });
        },
        Qt::QueuedConnection);
}


void CodeHighlighter::startWorker()
{
    if (m_worker)
        return;
    // The worker keeps its own reference to the components, so their lifetime does not depend on
    // this object's member.
    m_worker = new PrismWorker(m_scriptRoot, std::shared_ptr<const PrismComponents>(m_components));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

void CodeHighlighter::finished(const Key &key, const CodeHighlightPtr &value)
{
    // take() removes the entry, so a later request for this key starts afresh instead of joining a
    // finished run. Waiters whose context is gone are skipped.
    const QVector<Waiter> waiters = m_pending.take(key);
    for (const Waiter &waiter : waiters) {
        if (waiter.context)
            waiter.done(value);
    }
}

CodeHighlightPtr CodeHighlighter::lookup(const Key &key)
{
    const std::lock_guard lock(m_cacheMutex);
    const auto it = m_cache.constFind(key);
    if (it == m_cache.cend())
        return nullptr;
    // splice moves the entry to the front without invalidating the iterator that m_cache holds.
    m_lru.splice(m_lru.begin(), m_lru, *it);
    return m_lru.front().value;
}

void CodeHighlighter::store(const Key &key, const CodeHighlightPtr &value, const CodePiecesPtr &pieces)
{
    // A new key is inserted without comparing its code with any other (its hash is known); the code is compared only
    // when pieces come for a highlight that is there already.
    const std::lock_guard lock(m_cacheMutex);
    auto found = m_cache.constFind(key);
    if (found == m_cache.cend()) {
        m_lru.push_front(CacheEntry{key, value, {}});
        found = m_cache.insert(key, m_lru.begin());
        // Only the code's length is counted toward the character limit; tokens and pieces are not.
        m_cachedCharacters += key.second.size();
    }
    // Pieces are added even when the entry already existed; each theme has its own slot.
    if (pieces)
        (*found)->pieces[pieces->dark ? 1 : 0] = pieces;
    // With the default 256 entries, storing a 257th drops the least recently used entry. A single
    // code longer than m_maxCharacters evicts everything, including itself.
    while (!m_lru.empty() && (int(m_lru.size()) > m_maxEntries || m_cachedCharacters > m_maxCharacters)) {
        const CacheEntry &oldest = m_lru.back();
        m_cachedCharacters -= oldest.key.second.size();
        m_cache.remove(oldest.key);
        m_lru.pop_back();
    }
}

int CodeHighlighter::cacheSize() const
{
    const std::lock_guard lock(m_cacheMutex);
    return int(m_lru.size());
}

void CodeHighlighter::setCacheLimits(int maxEntries, qsizetype maxCharacters)
{
    const std::lock_guard lock(m_cacheMutex);
    // Negative limits are clamped to 0. A limit of 0 empties the cache at once, and every later
    // store() evicts what it adds.
    m_maxEntries = qMax(0, maxEntries);
    m_maxCharacters = qMax<qsizetype>(0, maxCharacters);
    while (!m_lru.empty() && (int(m_lru.size()) > m_maxEntries || m_cachedCharacters > m_maxCharacters)) {
        m_cachedCharacters -= m_lru.back().key.second.size();
        m_cache.remove(m_lru.back().key);
        m_lru.pop_back();
    }
}

} // namespace talvora
