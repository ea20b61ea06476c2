#pragma once

// Header only, so that only the tests that listen link the JACK library.
#include "SynthTestRig.h"

#include <jack/jack.h>

#include <QVector>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

// A JACK client with two inputs wired to the stream's outputs; records
// what the server carried.
class JackListener
{
public:
    ~JackListener() { close(); }

    bool open()
    {
        m_client = jack_client_open("korvo-listener", JackNoStartServer, nullptr);
        if (!m_client)
            return false;
        m_left = jack_port_register(m_client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_right = jack_port_register(m_client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_samples.assign(size_t(kCapacity) * 2, 0.0f);
        jack_set_process_callback(m_client, &JackListener::process, this);
        return m_left && m_right && jack_activate(m_client) == 0;
    }

    // Connects the first two audio outputs of the stream's client.
    bool connectTo(const char* clientPattern)
    {
        const char** ports = jack_get_ports(m_client, clientPattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (!ports || !ports[0] || !ports[1]) {
            jack_free(ports);
            return false;
        }
        const bool ok = jack_connect(m_client, ports[0], jack_port_name(m_left)) == 0
                        && jack_connect(m_client, ports[1], jack_port_name(m_right)) == 0;
        jack_free(ports);
        return ok;
    }

    // Whether a port whose name matches has a connection (of any type).
    bool hasConnection(const char* portPattern) const
    {
        const char** ports = jack_get_ports(m_client, portPattern, nullptr, 0);
        bool connected = false;
        for (int i = 0; ports && ports[i] && !connected; ++i) {
            jack_port_t* port = jack_port_by_name(m_client, ports[i]);
            connected = port && jack_port_connected(port) > 0;
        }
        jack_free(ports);
        return connected;
    }

    int captured() const { return m_count.load(); }
    // Left channel of frames from .. from + count - 1 (all captured).
    QVector<float> leftRange(int from, int count) const
    {
        QVector<float> out(count);
        for (int i = 0; i < count; ++i)
            out[i] = left(from + i);
        return out;
    }
    float left(int i) const { return m_samples[size_t(i) * 2]; }
    float right(int i) const { return m_samples[size_t(i) * 2 + 1]; }

    void close()
    {
        if (m_client) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }

    // A listener whose server has gone is left open to the end of the
    // process, as the program leaves its own.
    void abandon() { m_client = nullptr; }

private:
    static constexpr int kCapacity = 1 << 20; // about 20 s at 48 kHz

    static int process(jack_nframes_t frames, void* self)
    {
        auto* l = static_cast<JackListener*>(self);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(l->m_left, frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(l->m_right, frames));
        int count = l->m_count.load();
        for (jack_nframes_t i = 0; i < frames && count < kCapacity; ++i, ++count) {
            l->m_samples[size_t(count) * 2] = left[i];
            l->m_samples[size_t(count) * 2 + 1] = right[i];
        }
        l->m_count.store(count);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_left = nullptr;
    jack_port_t* m_right = nullptr;
    std::vector<float> m_samples;
    std::atomic<int> m_count{0};
};

// The pitch a listener hears in a stretch of output. A loaded machine makes
// the non-real-time server drop or repeat cycles, each one a jump in the
// waveform, and under a sanitizer that can happen every few cycles: so the
// pitch comes from the single periods between upward zero crossings, those
// more than 1 % off their median (the ones a jump cut) left out, and the
// rest averaged.
inline double heardPitch(const QVector<float>& x, int rate)
{
    std::vector<double> crossings;
    for (int i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back((i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]));
    if (crossings.size() < 3)
        return 0.0;
    std::vector<double> periods;
    for (size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0.0;
    int kept = 0;
    for (double period : periods)
        if (std::fabs(period - median) <= 0.01 * median) {
            sum += period;
            ++kept;
        }
    return double(rate) * kept / sum;
}
