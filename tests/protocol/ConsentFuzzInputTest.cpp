/*
 * Builds inputs for consentViolation from generators with fixed seeds and hands them over as one
 * list per test. Each round adds a body as written and a mutated copy of it, and the field ranges
 * reach past what the decoders take. The structure test also counts accepted bodies, because a
 * list that was refused throughout would satisfy the checks without exercising them.
 */
#include <gtest/gtest.h>

#include "ConsentFuzzInputs.h"
#include "ProtocolFixtures.h"

#include <random>

// A fixed share of what fuzz/protocol/ConsentFuzz explores, through the same entry point: questions,
// resolutions and structure questions as a host writes them, with the registry's example parameters
// edited as text, and damaged copies.

namespace Halcyrune::ProtocolTest {
namespace {

// Makes zero, one or two random edits, each inserting one piece or erasing up to four characters,
// so the result may or may not still be JSON.
std::string editedParams(std::string params, std::mt19937& random)
{
    static constexpr std::string_view pieces[] = {"0", "-1", "1.5", "4294967296", "\"\"", "\"x\"", "[]", "{}",
                                                  "null", "true", ",\"pane\":1", ",\"foo\":2", "\"a/b~c\":1"};
    // An erase can empty the text, and the modulo by its size below would then divide by zero.
    for (int edit = static_cast<int>(random() % 3); edit > 0 && !params.empty(); --edit) {
        const std::size_t at = random() % params.size();
        if (random() % 2)
            params.insert(at, pieces[random() % std::size(pieces)]);
        else
            params.erase(at, 1 + random() % 4);
    }
    return params;
}

TEST(ConsentFuzzInput, QuestionsAndResolutionsWrittenAndDamaged)
{
    using Protocol::Sync::ConsentKind;
    std::mt19937 random(43);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 500; ++count) {
        Protocol::Sync::ConsentQuestion question = sampleConsentQuestion(ConsentKind(random() % 4));
        question.first = random() % 3;
        question.third = random() % 2;
        question.detail.assign(random() % 3 == 0 ? 0 : random() % 40, 'd');
        // Modulo 42 gives 0 to 41, and 41 is one above the highest accepted value; the tier's
        // modulo 4 likewise reaches the refused 3.
        question.capability = static_cast<std::uint16_t>(random() % 42);
        question.tier = static_cast<std::uint8_t>(random() % 4);
        const Bytes bytes = consentQuestionBytes(question);
        inputs.push_back(bytes);
        inputs.push_back(mutated(bytes, random));
        // Kind 4 and a zero first identifier are both refused, so these bodies fall on either side
        // of the rules.
        const Bytes resolved = consentResolvedBytes(random() % 5, random() % 2, random() % 2 + 1);
        inputs.push_back(resolved);
        inputs.push_back(mutated(resolved, random));
    }
    expectClean("consent", consentViolation, inputs);
}

TEST(ConsentFuzzInput, StructureQuestionsWrittenAndDamaged)
{
    std::vector<const Protocol::Control::Operation*> rows;
    for (const Protocol::Control::Operation& operation : Protocol::Control::operations()) {
        if (!operation.syncMethod.empty())
            rows.push_back(&operation);
    }
    std::mt19937 random(44);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 250; ++count) {
        const Protocol::Control::Operation& operation = *rows[random() % rows.size()];
        Protocol::Sync::StructureConsent question = sampleStructureConsent();
        question.method = std::string(operation.syncMethod);
        bool ok = false;
        const Codec::JSON::Value example = Codec::JSON::parse(operation.example, ok);
        // The example is an object whose first member holds the parameters. It needs at least one
        // member, as front() does not check.
        question.params = Codec::JSON::serialize(example.members.front().second);
        if (random() % 2)
            question.params = editedParams(question.params, random);
        const Bytes bytes = structureConsentBytes(question);
        inputs.push_back(bytes);
        inputs.push_back(mutated(bytes, random));
    }
    expectClean("structure consent", consentViolation, inputs);
    // The inputs reach the schema check and past it, not only the readers' refusals.
    const auto accepted = std::count_if(inputs.begin(), inputs.end(), [](const Bytes& input) {
        return Protocol::Sync::decodeStructureConsent(input).has_value();
    });
    EXPECT_GT(accepted, 40);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
