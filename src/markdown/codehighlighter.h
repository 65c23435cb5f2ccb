#pragma once

#include "codetheme.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace talvora {

// The highlight of one code text: its tokens, whose texts put together give the code.
struct CodeHighlight {
    QString grammar;                // Prism's grammar that ran, "plain" when none did
    QString code;
    QVector<HighlightToken> tokens;
    bool highlighted = false;       // false: the code as one plain token (no language, unknown, or failed)
};
using CodeHighlightPtr = std::shared_ptr<const CodeHighlight>;

// A highlight cut into pieces of a few lines, each made into framed rich text for one theme: what a code view shows.
// Made on the highlighter's thread.
struct CodePieces;
using CodePiecesPtr = std::shared_ptr<const CodePieces>;
struct CodePieces {
    CodeHighlightPtr highlight;  // its code is the code the pieces show
    bool dark = false;
    QStringList framed;          // every piece in the code frame
    QVector<size_t> hashes;      // of `framed`, to tell which pieces differ from other pieces
    QVector<qsizetype> starts;   // where each piece starts in the code
    QVector<int> widths;         // each piece's longest line in columns
    QString lastSpans;           // the last piece without its frame, for unhighlighted text to go on from
    int lastLines = 1;           // lines of the last piece
    int lastColumn = 0;          // columns of the last piece's last line

};

class PrismWorker;
struct PrismComponents;

// Highlights code with Prism's grammars, run in a QJSEngine on a worker thread of its own.
//
// Prism's core, its grammars and components.json are resources under ":/talvora/prism" (from npm's prismjs at build
// time). The engine starts on the first request with the core and Prism's default grammars (markup, css, clike,
// javascript); any other grammar is loaded on first use, after the grammars it requires. A language that Prism does
// not know, a grammar that fails to load or to run, and a block without a language give the code unhighlighted, as
// one plain token. Results are kept in a cache of recent (grammar, code) pairs, bounded by entries and characters; the
// highlighter's thread puts them there as it makes them, so that taking a result costs this thread little more than
// the result's own work.
//
// Requests and results travel in queues: the other thread is woken once when its queue turns from empty to not
// empty, so that many requests made at once (a long answer set whole) cost one wake-up each way, not one each.
class CodeHighlighter : public QObject {
    Q_OBJECT

public:
    static QString defaultScriptRoot() { return QStringLiteral(":/talvora/prism"); }

    explicit CodeHighlighter(QObject *parent = nullptr);
    // `scriptRoot` holds highlight.js, components.json and components/prism-<id>.min.js (the core is "core").
    explicit CodeHighlighter(const QString &scriptRoot, QObject *parent = nullptr);
    ~CodeHighlighter() override;

    // The program's highlighter, created on first use on the GUI thread and deleted with the application.
    static CodeHighlighter *shared();

    // Prism's grammar for a fence's language name (any case, aliases such as "js" or "py" included): "plain" for no
    // name, empty when Prism has no such language.
    QString grammarFor(const QString &language) const;

    // A highlight available without the engine: from the cache, or the plain one when the language is empty or
    // unknown. Null when the engine has to run.
    CodeHighlightPtr cached(const QString &code, const QString &language);

    // Highlights `code` and calls `done` with the result on this object's thread, later from its event loop, unless
    // `context` has been deleted by then. Requests for the same (grammar, code) while one runs share its run.
    void highlight(const QString &code, const QString &language, QObject *context,
                   std::function<void(const CodeHighlightPtr &)> done);

    // Highlights `code` when it is not in the cache, and cuts it into framed pieces of `linesPerPiece` lines in the
    // dark or the light theme, all on the worker thread; `done` gets them on this object's thread, unless `context`
    // has been deleted by then. The pieces of cached code are kept with it. Code that is `growing` (a block still
    // streaming) is neither looked up nor kept in the cache: each of its versions would take a place there. `done`
    // gets the only reference outside the cache, so that a result it does not keep can go back with release().
    // With `ready`, pieces already in the cache (see cachedPieces) are put there instead, at once, and nothing is
    // asked: false is returned then.
    bool highlightPieces(const QString &code, const QString &language, bool dark, int linesPerPiece, QObject *context,
                         std::function<void(CodePiecesPtr)> done, bool growing = false, CodePiecesPtr *ready = nullptr);
    // highlightPieces for growing code given as the code of an earlier highlight (`before`, null for none) and what
    // follows it (`appended`). The whole code is put together on the highlighter's thread: this thread copies only
    // what was appended, and the growing text stays its own (a string shared with a request would be copied whole
    // by the next append to it).
    void highlightGrowingPieces(const CodeHighlightPtr &before, QStringView appended, const QString &language,
                                bool dark, int linesPerPiece, QObject *context, std::function<void(CodePiecesPtr)> done);
    // The pieces of an earlier highlightPieces for this code, language, theme and piece size; null when there are
    // none in the cache.
    CodePiecesPtr cachedPieces(const QString &code, const QString &language, bool dark, int linesPerPiece);
    // Makes the pieces of a highlight (what highlightPieces does on the worker).
    static CodePiecesPtr makePieces(const CodeHighlightPtr &highlight, bool dark, int linesPerPiece);

    // Lets go of a result on the highlighter's thread: a large one holds many small strings, whose freeing would
    // otherwise hold up this thread.
    void release(std::shared_ptr<const void> result);

    void setCacheLimits(int maxEntries, qsizetype maxCharacters);
    int cacheSize() const;
    // How often the engine has tokenised code so far.
    int engineRuns() const { return m_engineRuns.load(); }

    static CodeHighlightPtr plain(const QString &code);

private:
    // A grammar and a code. The hash is made once, when the key is made (on the requesting thread, for a code that is
    // looked up), so that storing a result and its pieces hashes it no more. It takes the code's length and a few
    // characters at its beginning, middle and end, not all of it: equal codes hash alike, a long answer's many blocks
    // are hashed in no time, and codes that differ only elsewhere are told apart when their keys are compared.
    struct Key {
        QString first;  // the grammar
        QString second; // the code
        size_t seed = 0;
        size_t hash = 0;
        bool hashed = false;

        Key(QString grammar, QString code, bool hashNow = true)
            : first(std::move(grammar))
            , second(std::move(code))
        {
            if (hashNow) {
                seed = QHashSeed::globalSeed();
                hash = hashOf(seed);
                hashed = true;
            }
        }
        bool operator==(const Key &other) const
        {
            return (!hashed || !other.hashed || seed != other.seed || hash == other.hash) && same(first, other.first)
                   && same(second, other.second);
        }
        // Two keys made from one code share its text: it is not compared character by character then.
        static bool same(const QString &a, const QString &b)
        {
            return a.size() == b.size() && (a.constData() == b.constData() || a == b);
        }
        size_t hashOf(size_t hashSeed) const
        {
            constexpr qsizetype kSample = 32;
            const QStringView code(second);
            const qsizetype sample = qMin(kSample, code.size());
            return qHashMulti(hashSeed, first, code.size(), code.first(sample), code.sliced((code.size() - sample) / 2, sample),
                              code.last(sample));
        }
        friend size_t qHash(const Key &key, size_t seed)
        {
            return key.hashed && key.seed == seed ? key.hash : key.hashOf(seed);
        }
    };
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(const CodeHighlightPtr &)> done;
    };
    struct CacheEntry {
        Key key;
        CodeHighlightPtr value;
        CodePiecesPtr pieces[2]; // light, dark
    };

    const PrismComponents &components() const;
    CodeHighlightPtr lookup(const Key &key);
    // Pieces of a cache entry that may be shown as they are.
    static bool usable(const CodePiecesPtr &pieces, int linesPerPiece)
    {
        return pieces && pieces->lastLines <= linesPerPiece && pieces->starts.size() >= 1;
    }
    // Keeps a highlight, and its pieces for one theme when given.
    void store(const Key &key, const CodeHighlightPtr &value, const CodePiecesPtr &pieces = {});
    void finished(const Key &key, const CodeHighlightPtr &value);
    void startWorker();
    // Items for one thread, handled in order by handleAll() there, as many as are there at a time. post() says
    // whether that thread must be woken (no call of handleAll() is on its way yet).
    template<typename Item>
    class Queue {
    public:
        bool post(Item item)
        {
            const std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(item));
            return !std::exchange(m_woken, true);
        }
        template<typename Handle>
        void handleAll(Handle handle)
        {
            std::vector<Item> batch;
            for (;;) {
                {
                    const std::lock_guard lock(m_mutex);
                    if (m_items.empty()) {
                        m_woken = false;
                        return;
                    }
                    std::swap(batch, m_items);
                }
                for (Item &item : batch)
                    handle(item);
                batch.clear(); // what the items hold is let go of here, on this thread
            }
        }

    private:
        std::mutex m_mutex;
        std::vector<Item> m_items;
        bool m_woken = false;
    };
    // A request for pieces, made on the highlighter's thread (see makeRequested()).
    struct PiecesRequest {
        Key key;
        CodeHighlightPtr tokens; // the highlight when it is cached, else null
        CodeHighlightPtr before; // growing code: the key's code goes on after this highlight's code
        bool dark = false;
        int linesPerPiece = 0;
        bool growing = false;
        QPointer<QObject> context;
        std::function<void(CodePiecesPtr)> done;
    };
    // Highlights (unless the request holds the highlight already) and cuts into pieces, on the highlighter's thread,
    // and hands the pieces over.
    void makeRequested(PiecesRequest &request);
    // Pieces made for a request, and where they go.
    struct PiecesDelivery {
        CodePiecesPtr pieces;
        QPointer<QObject> context;
        std::function<void(CodePiecesPtr)> done;
    };
    void post(PiecesRequest request);
    // Runs `job` on the highlighter's thread, after the jobs queued before it.
    void toWorker(std::function<void()> job);
    // Runs `delivery` on this object's thread, after the deliveries queued before it.
    void toOwner(std::function<void()> delivery);
    // Hands pieces to their request on this object's thread (without a job of their own each: a long answer's many
    // blocks come at once).
    void deliver(PiecesDelivery delivery);

    QString m_scriptRoot;
    mutable std::shared_ptr<const PrismComponents> m_components;
    mutable QHash<QString, QString> m_grammars; // a fence's language name -> grammarFor() of it
    QThread m_thread;
    PrismWorker *m_worker = nullptr;
    std::atomic<int> m_engineRuns{0};

    // The cache: results are kept on the highlighter's thread as they are made, and looked up on this object's.
    mutable std::mutex m_cacheMutex;
    std::list<CacheEntry> m_lru; // most recent first
    QHash<Key, std::list<CacheEntry>::iterator> m_cache;
    qsizetype m_cachedCharacters = 0;
    int m_maxEntries = 256;
    qsizetype m_maxCharacters = 4 * 1024 * 1024;

    QHash<Key, QVector<Waiter>> m_pending;

    Queue<std::function<void()>> m_jobs;
    // Requests for pieces, kept as they are (without a job of their own each: a long answer asks for many at once).
    Queue<PiecesRequest> m_pieceRequests;
    Queue<std::function<void()>> m_deliveries;
    Queue<PiecesDelivery> m_pieceDeliveries;
};

} // namespace talvora
