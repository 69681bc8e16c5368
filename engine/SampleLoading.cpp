// The processor's loaders: decode or synthesise a sample, reset the playback range and publish the
// result to the audio thread. A load that fails for any reason leaves everything as it was.
#include "engine/PluginProcessor.h"
#include "engine/SampleLoader.h"

#include <new>

namespace
{
std::shared_ptr<SampleData> decode (std::unique_ptr<juce::AudioFormatReader> reader, bool trim, const juce::String& name)
{
    if (reader == nullptr)
        return nullptr;
    return SampleLoader::fromReader (*reader, trim, name);
}
} // namespace

bool TavrinProcessor::loadSample (const juce::File& file)
{
    std::shared_ptr<SampleData> sample;
    try
    {
        const bool trim = isOn<parameterIndex ("autoTrim")>();
        sample = decode (SampleLoader::openReader (formatManager, file), trim, file.getFileName());
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    return adoptSample (std::move (sample), file.getFullPathName(), file.getFileName());
}

bool TavrinProcessor::loadSampleBytes (const juce::MemoryBlock& bytes, const juce::String& name)
{
    // No format decodes nothing, and the framework's copy of an empty block passes memcpy a null pointer.
    if (bytes.isEmpty())
        return false;

    std::shared_ptr<SampleData> sample;
    try
    {
        sample = decode (SampleLoader::openReader (formatManager, std::make_unique<juce::MemoryInputStream> (bytes, true)),
                         isOn<parameterIndex ("autoTrim")>(), name);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    return adoptSample (std::move (sample), {}, name);
}

void TavrinProcessor::loadDemo()
{
    // The sound is built before the range is reset, so running out of memory changes nothing.
    std::shared_ptr<SampleData> sample;
    try
    {
        sample = SampleLoader::demo (isOn<parameterIndex ("autoTrim")>());
    }
    catch (const std::bad_alloc&)
    {
        return;
    }

    adoptSample (std::move (sample), {}, "demo-pluck.wav");
}

bool TavrinProcessor::adoptSample (std::shared_ptr<SampleData> sample, const juce::String& path, const juce::String& name)
{
    if (sample == nullptr)
        return false;

    resetRange();
    sampler.publishFromMessageThread (std::move (sample));
    samplePath = path;
    sampleName = name;
    ++sampleSeq;
    return true;
}

void TavrinProcessor::clearSample()
{
    sampler.publishFromMessageThread (nullptr);
    samplePath.clear();
    sampleName.clear();
    ++sampleSeq;
}

void TavrinProcessor::resetRange()
{
    auto set = [this] (const char* id, float plainValue)
    {
        if (auto* param = apvts.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    };
    set ("sampleStart", 0.0f);
    set ("sampleEnd", 1.0f);
    set ("fadeIn", 0.0f);
    set ("fadeOut", 0.0f);
}
