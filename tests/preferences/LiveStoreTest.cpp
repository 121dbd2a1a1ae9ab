/*
 * Drives the process-wide configuration store through its whole life: the first use, applied and
 * refused texts, subscriptions, and reading from files. An applied text replaces the values,
 * advances the generation and calls the subscribers; a refused one leaves all of that alone.
 * First-use tests need a child process because the store is built once per process. The other
 * tests share a store, so they compare generations with one taken at their start and first set the
 * values they depend on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "preferences/CursorBlink.h"
#include "preferences/Diagnostics.h"
#include "preferences/LiveStoreFixtures.h"

using namespace Halcyrune;
using namespace Halcyrune::Preferences;
using Halcyrune::Preferences::Testing::ConfigurationHome;
using Halcyrune::Preferences::Testing::currentGeneration;
using Halcyrune::Preferences::Testing::LiveStoreTest;

namespace {

// Run in a fresh process: the store is built once per process, on first use.
int firstUseReadsTheStoredDocument()
{
    // The configuration home must exist before values() is called, since that call builds the
    // store and reads config.toml. Each group of checks returns its own number, so the child's
    // exit status tells which one failed.
    ConfigurationHome home;
    std::string const text = "[font]\ncolour = 1\nsize = 15\n";
    if (!home.writeConfig(text))
        return 2;
    Values const& first = values();
    if (first.fontSize != 15.0 || first.skipped.size() != 1)
        return 3;
    // Building the store does not count as an applied change, so the generation is still 0. The
    // live document is the text as stored, including the line that was skipped.
    if (currentGeneration() != 0 || liveDocument() != text)
        return 4;
    if (liveDiagnosticSummary() != "line 2: no setting named font.colour \xE2\x80\x94 ignored")
        return 5;
    return 0;
}

int firstUseWithoutAStoredDocument()
{
    ConfigurationHome home;
    if (!(values() == Values {}) || !liveDocument().empty() || currentGeneration() != 0 || !liveDiagnosticSummary().empty())
        return 1;
    return 0;
}

// Here the store must fall back to empty values at generation 0. The message about the failure
// goes to stderr and is checked by the test that starts this function.
int firstUseOfAnUnreadableStoredDocument()
{
    ConfigurationHome home;
    // A directory where config.toml should be: it exists but cannot be read as a file.
    mkdir(home.configPath().c_str(), 0700);
    return values() == Values {} && currentGeneration() == 0 ? 0 : 1;
}

} // namespace

TEST(LiveStoreFirstUse, ReadsTheStoredDocumentAndPrintsItsSkippedKeys)
{
    // In the "threadsafe" style the child starts the test binary anew and runs up to this death
    // test, so the store is not inherited already built. The flag has to be set before
    // EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function returns before _Exit runs, so its configuration home is destroyed first. _Exit
    // then passes the result on as the exit status without running static destructors. The last
    // argument is a pattern matched against the child's stderr.
    EXPECT_EXIT(std::_Exit(firstUseReadsTheStoredDocument()), testing::ExitedWithCode(0),
        "halcyrune: config:2: no setting named font\\.colour");
}

TEST(LiveStoreFirstUse, WithoutAStoredDocumentTheRecordIsEmpty)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern "^$" demands that nothing is printed: a missing config.toml is not an error.
    EXPECT_EXIT(std::_Exit(firstUseWithoutAStoredDocument()), testing::ExitedWithCode(0), "^$");
}

TEST(LiveStoreFirstUse, AnUnreadableStoredDocumentIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(firstUseOfAnUnreadableStoredDocument()), testing::ExitedWithCode(0),
        "halcyrune: .*config\\.toml: Is a directory");
}

// One unknown key makes WholeDocument mode refuse the entire text, even though size = 20 is
// readable. Values, document, generation, summary and subscribers must all stay as the earlier
// text left them.
TEST_F(LiveStoreTest, AWholeDocumentWithSkippedKeysIsNotApplied)
{
    ASSERT_TRUE(configure("[font]\nsize = 13\n", ParseMode::ApplyReadable).applied);
    std::uint64_t const generation = currentGeneration();
    std::string const document = liveDocument();
    int calls = 0;
    ConfigurationSubscription subscription([&](Values const&) { ++calls; });

    ConfigureResult result = configure("[font]\nsize = 20\ncolour = 1\n", ParseMode::WholeDocument);
    EXPECT_FALSE(result.applied);
    EXPECT_EQ(result.generation, generation);
    ASSERT_EQ(result.skipped.size(), 1u);
    // The skipped entry holds the bare key, while the printed messages use the dotted name
    // font.colour.
    EXPECT_EQ(result.skipped[0].key, "colour");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(values().fontSize, 13.0);
    EXPECT_EQ(liveDocument(), document);
    EXPECT_EQ(liveDiagnosticSummary(), "");
}

TEST_F(LiveStoreTest, AppliedTextsAdvanceTheGenerationAndCallSubscribersInOrder)
{
    std::uint64_t const generation = currentGeneration();
    std::vector<std::string> calls;
    ConfigurationSubscription first([&](Values const& v) { calls.push_back("first " + v.fontFamily.value_or("")); });
    ConfigurationSubscription second([&](Values const&) { calls.push_back("second"); });
    // An empty handler is accepted and must pass without a call or an error when the subscribers
    // are notified.
    ConfigurationSubscription empty = ConfigurationSubscription::notifying({});
    ConfigurationSubscription third = ConfigurationSubscription::notifying([&] { calls.push_back("third"); });

    ConfigureResult result = configure("[font]\nfamily = \"Mono\"\ncolour = 1\n", ParseMode::ApplyReadable);
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(result.generation, generation + 1);
    EXPECT_EQ(result.skipped.size(), 1u);
    // "first Mono" shows that handlers receive the new values, not those in force before the text.
    EXPECT_EQ(calls, (std::vector<std::string> {"first Mono", "second", "third"}));
    EXPECT_EQ(values().fontFamily, "Mono");
    EXPECT_EQ(liveDiagnosticSummary(), "line 3: no setting named font.colour \xE2\x80\x94 ignored");

    // A moved subscription keeps its place; a destroyed one is no longer called.
    ConfigurationSubscription moved(std::move(second));
    { ConfigurationSubscription gone = std::move(first); }
    calls.clear();
    // An empty text has no keys to skip, so WholeDocument mode applies it too.
    configure("", ParseMode::WholeDocument);
    EXPECT_EQ(calls, (std::vector<std::string> {"second", "third"}));
    // Two texts were applied since the start. Asking for the generation adds nothing, because the
    // text it uses is never applied.
    EXPECT_EQ(currentGeneration(), generation + 2);
}

// Changes the set of subscriptions from inside the handlers. One ended before its turn is not
// called in that pass, and one made during the pass waits for the next.
TEST_F(LiveStoreTest, HandlersMayEndAndStartSubscriptionsDuringAPass)
{
    std::vector<std::string> calls;
    // These pointers are declared before the handler that captures them by reference, so they
    // outlive it: locals are destroyed in reverse order.
    std::unique_ptr<ConfigurationSubscription> later;
    std::unique_ptr<ConfigurationSubscription> self;
    std::unique_ptr<ConfigurationSubscription> created;
    ConfigurationSubscription ender([&](Values const&) {
        calls.push_back("ender");
        later.reset();
        // Without this guard the second pass would replace the subscription it is meant to call,
        // and "created" would never appear.
        if (!created)
            created = std::make_unique<ConfigurationSubscription>([&](Values const&) { calls.push_back("created"); });
    });
    // The handler ends its own subscription while it is running, so the store must cope with an
    // entry that disappears during its own call.
    self = std::make_unique<ConfigurationSubscription>([&](Values const&) {
        calls.push_back("self");
        self.reset();
    });
    later = std::make_unique<ConfigurationSubscription>([&](Values const&) { calls.push_back("later"); });

    configure("", ParseMode::ApplyReadable);
    // "later" was ended by the first handler before its turn came, and "created" is too new for
    // this pass.
    EXPECT_EQ(calls, (std::vector<std::string> {"ender", "self"}));
    calls.clear();
    configure("", ParseMode::ApplyReadable);
    EXPECT_EQ(calls, (std::vector<std::string> {"ender", "created"}));
}

TEST_F(LiveStoreTest, SubscriptionsMadeDuringAPassWaitForTheNextPass)
{
    // The first handler ends the later subscriptions one by one and makes a new one each time, and
    // ends some of the new ones again: the allocator hands the freed places straight back.
    constexpr int rounds = 64;
    int laterCalls = 0;
    int createdCalls = 0;
    bool creating = true;
    std::vector<std::unique_ptr<ConfigurationSubscription>> later;
    std::vector<std::unique_ptr<ConfigurationSubscription>> created;
    auto countCreated = [&](Values const&) { ++createdCalls; };
    ConfigurationSubscription first([&](Values const&) {
        // The replacing happens in the first pass only; in the second the handler returns at once,
        // so the subscriptions it made stay in place to be counted.
        if (!creating)
            return;
        creating = false;
        for (int i = 0; i < rounds; ++i) {
            // Ending one subscription just before making another invites the new one to take the
            // same address. A pass that recognised subscriptions by address alone would then call
            // the new one in the old one's place.
            later[static_cast<std::size_t>(i)].reset();
            created.push_back(std::make_unique<ConfigurationSubscription>(countCreated));
            // Odd rounds throw away the new subscription and make another, so 96 are made and 32
            // ended, which leaves 64, one for each round.
            if (i % 2 == 1) {
                created.pop_back();
                created.push_back(std::make_unique<ConfigurationSubscription>(countCreated));
            }
        }
    });
    for (int i = 0; i < rounds; ++i)
        later.push_back(std::make_unique<ConfigurationSubscription>([&](Values const&) { ++laterCalls; }));

    configure("", ParseMode::ApplyReadable);
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(createdCalls, 0);
    configure("", ParseMode::ApplyReadable);
    EXPECT_EQ(laterCalls, 0);
    // Every surviving new subscription is called exactly once, in the second pass.
    EXPECT_EQ(createdCalls, rounds);
}

TEST_F(LiveStoreTest, SummaryCountsTheOtherSkippedKeys)
{
    configure("a = 1\nb = 2\nc = 3\n", ParseMode::ApplyReadable);
    // The summary spells out the first skipped key in the text and counts the rest: three skipped,
    // so 2 more.
    EXPECT_EQ(liveDiagnosticSummary(), "line 1: no setting named a \xE2\x80\x94 ignored (and 2 more)");
}

TEST_F(LiveStoreTest, RefusedValuesKeepThePreviousTextsValues)
{
    configure("[cursor]\nshape = \"underline\"\n", ParseMode::ApplyReadable);
    // "triangle" is not a known shape, so the earlier underline is kept. Leaving the key out, as
    // the empty text below does, clears the value instead.
    configure("[cursor]\nshape = \"triangle\"\n", ParseMode::ApplyReadable);
    EXPECT_EQ(values().cursorShape, CursorShape::Underline);
    configure("", ParseMode::ApplyReadable);
    EXPECT_FALSE(values().cursorShape.has_value());
}

TEST_F(LiveStoreTest, BlinkAnimationSwitchFollowsTheConfiguration)
{
    configure("[appearance]\nblink_animation = false\n", ParseMode::ApplyReadable);
    // The switch runs opposite to the setting: blink_animation = false stores 1, and true stores
    // 0.
    EXPECT_EQ(Cursor::Blink::s_animation.load(), 1);
    configure("[appearance]\nblink_animation = true\n", ParseMode::ApplyReadable);
    EXPECT_EQ(Cursor::Blink::s_animation.load(), 0);
    // Switching the animation off again first makes the last check meaningful: the 0 must come
    // from the empty text and cannot be left over from the step before.
    configure("[appearance]\nblink_animation = false\n", ParseMode::ApplyReadable);
    configure("", ParseMode::ApplyReadable);
    EXPECT_EQ(Cursor::Blink::s_animation.load(), 0);
}

TEST_F(LiveStoreTest, ConfigureFromFilePrintsSkippedKeysWithThePath)
{
    std::string const path = home.directory() + "/other.toml";
    ASSERT_TRUE(Halcyrune::Testing::writeFile(path, "[font]\nsize = 9\ncolour = 1\n"));
    std::uint64_t const generation = currentGeneration();

    testing::internal::CaptureStderr();
    ConfigureResult whole = configureFromFile(path, ParseMode::WholeDocument);
    // Messages for a named file start with its path and the line number, where the stored document
    // uses the word "config".
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "halcyrune: " + path + ":3: no setting named font.colour \xE2\x80\x94 ignored\n");
    EXPECT_FALSE(whole.applied);
    // The file was read without trouble and its contents were refused, so applied and readFailed
    // are both false.
    EXPECT_FALSE(whole.readFailed);
    EXPECT_EQ(whole.generation, generation);

    testing::internal::CaptureStderr();
    ConfigureResult readable = configureFromFile(path, ParseMode::ApplyReadable);
    // The output is not compared here, but the capture must be ended, as only one may be active at
    // a time.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(readable.applied);
    EXPECT_EQ(values().fontSize, 9.0);
    EXPECT_EQ(readWholeFile(path), "[font]\nsize = 9\ncolour = 1\n");
}

TEST_F(LiveStoreTest, AFileThatCannotBeReadAppliesTheDefaults)
{
    // Sets a size first, so that a return to the defaults can be seen.
    configure("[font]\nsize = 17\n", ParseMode::ApplyReadable);
    std::uint64_t const generation = currentGeneration();
    int calls = 0;
    ConfigurationSubscription subscription([&](Values const&) { ++calls; });
    std::string const missing = home.directory() + "/missing.toml";

    // A missing file is the empty configuration, without a word.
    testing::internal::CaptureStderr();
    ConfigureResult result = configureFromFile(missing, ParseMode::WholeDocument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(result.applied);
    // Both flags are true: the read failed and the defaults were applied in its place, as an
    // ordinary change with a new generation and one call to the subscriber.
    EXPECT_TRUE(result.readFailed);
    EXPECT_EQ(result.generation, generation + 1);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(values().fontSize.has_value());
    EXPECT_EQ(liveDocument(), "");
    EXPECT_EQ(readWholeFile(missing), std::nullopt);

    // One that is there but cannot be read is the same, and says why.
    configure("[font]\nsize = 17\n", ParseMode::ApplyReadable);
    testing::internal::CaptureStderr();
    // Opening a directory as a configuration file gives a read error that is not "missing", so
    // this time the reason is printed.
    result = configureFromFile(home.directory(), ParseMode::ApplyReadable);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "halcyrune: " + home.directory() + ": Is a directory\n");
    EXPECT_TRUE(result.applied);
    EXPECT_TRUE(result.readFailed);
    EXPECT_FALSE(values().fontSize.has_value());
}

TEST_F(LiveStoreTest, ConfigurationFilesOverFourMiBAreRefused)
{
    constexpr std::size_t limit = 4 << 20;
    std::string const path = home.directory() + "/large.toml";
    std::string text = "[font]\nsize = 9\n#";
    // Pads the text to exactly 4194304 bytes. The text so far is 17 bytes, so 4194286 letters and
    // a newline follow. They continue the comment begun by "#", which keeps the document readable.
    text += std::string(limit - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), limit);
    ASSERT_TRUE(Halcyrune::Testing::writeFile(path, text));
    testing::internal::CaptureStderr();
    ConfigureResult result = configureFromFile(path, ParseMode::WholeDocument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(values().fontSize, 9.0);

    // One byte more is refused whole, before any of it is read: none of its settings hold.
    std::string const reason = "larger than 4 MiB, the most a configuration file may hold";
    // The added setting comes after the limit. A reader that cut the file off would still find
    // size = 9, so an unset size proves that the whole file was refused.
    ASSERT_TRUE(Halcyrune::Testing::writeFile(path, text + "\n[font]\nsize = 20\n"));
    testing::internal::CaptureStderr();
    result = configureFromFile(path, ParseMode::ApplyReadable);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "halcyrune: " + path + ": " + reason + "\n");
    EXPECT_TRUE(result.readFailed);
    EXPECT_FALSE(values().fontSize.has_value());
    EXPECT_FALSE(readWholeFile(path).has_value());

    // This file exceeds the limit by one byte. The stored document has the same limit and gives
    // the same reason.
    ASSERT_TRUE(home.writeConfig(text + "\n"));
    testing::internal::CaptureStderr();
    result = configureFromStoredDocument(ParseMode::ApplyReadable);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "halcyrune: " + home.configPath() + ": " + reason + "\n");
    EXPECT_TRUE(result.readFailed);
    EXPECT_FALSE(readConfigurationBlob().has_value());
}

TEST_F(LiveStoreTest, ConfigureFromTheStoredDocument)
{
    ASSERT_TRUE(home.writeConfig("[font]\nsize = 11\nbogus = 1\n"));
    // The stored text is returned as written, with the unknown key still in it.
    EXPECT_EQ(readConfigurationBlob(), "[font]\nsize = 11\nbogus = 1\n");
    testing::internal::CaptureStderr();
    ConfigureResult result = configureFromStoredDocument(ParseMode::ApplyReadable);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "halcyrune: config:3: no setting named font.bogus \xE2\x80\x94 ignored\n");
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(values().fontSize, 11.0);

    // A config.toml that cannot be read leaves the configuration in force.
    std::remove(home.configPath().c_str());
    // The file has to go first, because mkdir fails when the name is taken.
    mkdir(home.configPath().c_str(), 0700);
    EXPECT_EQ(readConfigurationBlob(), std::nullopt);
    testing::internal::CaptureStderr();
    result = configureFromStoredDocument(ParseMode::ApplyReadable);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Is a directory"), std::string::npos);
    EXPECT_TRUE(result.readFailed);
    // The size from the earlier text survives. This differs from configureFromFile, where a failed
    // read brings back the defaults.
    EXPECT_EQ(values().fontSize, 11.0);

    // No config.toml at all is the empty configuration.
    rmdir(home.configPath().c_str());
    // Once the directory is gone the name is missing rather than unreadable, and that case does
    // replace the values in force.
    result = configureFromStoredDocument(ParseMode::ApplyReadable);
    EXPECT_TRUE(result.applied);
    EXPECT_FALSE(values().fontSize.has_value());
    EXPECT_EQ(liveDocument(), "");
}
