#include "protocol/OperationRegistry.h"

#include "protocol/OperationRegistryTables.h"

namespace Halcyrune::Protocol::Control {

std::span<const Operation, operationCount> operations() { return registry; }

const Operation* findSyncMethod(std::string_view name)
{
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
    Codec::JSON::Value empty;
    empty.type = Codec::JSON::Type::Object;
    return empty;
}

} // namespace Halcyrune::Protocol::Control
