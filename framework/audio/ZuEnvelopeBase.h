#pragma once

#include "ZuAudioGenerator.h"

// Envelope interface of a voice. The output is tick(); a parameter value of
// 0.5 for the velocity amounts means no velocity influence.
class ZuEnvelopeBase : public ZuAudioGenerator
{
public:
    virtual void gateOn() {}
    virtual void gateOff() {}
    virtual void retrigger() {}
    // Fades out within a few milliseconds, whatever the release time.
    virtual void stop() { gateOff(); }
    virtual void setAttack(float) {}
    virtual void setDecay(float) {}
    virtual void setSustain(float) {}
    virtual void setRelease(float) {}
    virtual void setAttackVelocity(float v) { m_attackVelocity = (2.0f * v - 1.0f) / 4.0f; }
    virtual void setReleaseVelocity(float v) { m_releaseVelocity = 2.0f * v - 1.0f; }

    void setVelocity(float velocity) { m_velocity = velocity; }
    float velocity() const { return m_velocity; }
    float attackVelocity() const { return m_attackVelocity; }
    float releaseVelocity() const { return m_releaseVelocity; }

protected:
    float m_velocity = 0.0f;
    float m_attackVelocity = 0.0f;
    float m_releaseVelocity = 0.0f;
};
