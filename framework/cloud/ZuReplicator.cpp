#include "ZuReplicator.h"

namespace {

ZuReplicator::Factory& installedFactory()
{
    static ZuReplicator::Factory factory;
    return factory;
}

} // namespace

void ZuReplicator::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}

ZuReplicator::Factory ZuReplicator::factory()
{
    return installedFactory();
}
