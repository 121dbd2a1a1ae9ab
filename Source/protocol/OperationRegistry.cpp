/*
 * Gives access to the constant operation table, looks up Sync methods in it and parses its JSON
 * texts. A compile-time check ties the table's row positions to the surfaces they serve.
 */
#include "protocol/OperationRegistry.h"

#include "protocol/OperationRegistryTables.h"

namespace Halcyrune::Protocol::Control {

namespace {

// Each surface's rows stand in their block of the table, and the control and Sync methods are the name.
constexpr bool surfacesKeepTheirBlocks()
{
    for (std::size_t i = 0; i < registry.size(); ++i) {
        const Operation& operation = registry[i];
        // Each test fails when a name is missing inside its block or present outside it. The
        // bounds are inclusive, so moving or inserting rows means updating them.
        if (operation.controlMethod.empty() == (i <= 11) || operation.mcpTool.empty() == (i >= 12 && i <= 24)
            || operation.syncMethod.empty() == (i >= 30 && i <= 83))
            return false;
        if ((!operation.controlMethod.empty() && operation.controlMethod != operation.name)
            || (!operation.syncMethod.empty() && operation.syncMethod != operation.name))
            return false;
    }
    return true;
}
static_assert(surfacesKeepTheirBlocks());

} // namespace

std::span<const Operation, operationCount> operations() { return registry; }

const Operation* findSyncMethod(std::string_view name)
{
    // Rows without a Sync method hold an empty name, so an empty search would match one of them.
    if (name.empty())
        return nullptr;
    for (const Operation& operation : registry) {
        if (operation.syncMethod.size() == name.size() && operation.syncMethod == name)
            return &operation;
    }
    return nullptr;
}

Codec::JSON::Value parseRegistryJSON(std::string_view text)
{
    bool ok = false;
    Codec::JSON::Value value = Codec::JSON::parse(text, ok);
    if (ok)
        return value;
    // A fresh value drops whatever a failed parse left; callers cannot tell this from a real empty
    // object.
    Codec::JSON::Value empty;
    empty.type = Codec::JSON::Type::Object;
    return empty;
}

} // namespace Halcyrune::Protocol::Control
