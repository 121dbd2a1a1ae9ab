/*
 * Joins the two build strings into one text, the version first and the identity in parentheses.
 */
#include "platform/BuildVersion.h"

#include "platform/BuildIdentity.h"

namespace Halcyrune::Protocol::Sync {

std::string appVersionWithIdentity()
{
    std::string text(Generated::buildVersion());
    text += " (";
    text += Generated::buildIdentity();
    text += ')';
    return text;
}

} // namespace Halcyrune::Protocol::Sync
