#include "ZuMidiManager.h"

namespace {
ZuMidiManager* g_instance = nullptr;
}

ZuMidiManager::ZuMidiManager(QObject* parent)
    : QObject(parent)
{
    g_instance = this;
}

ZuMidiManager::~ZuMidiManager()
{
    if (g_instance == this)
        g_instance = nullptr;
}

ZuMidiManager* ZuMidiManager::instance()
{
    return g_instance;
}

void ZuMidiManager::midiOutAllDevices(int, int, int)
{
}
