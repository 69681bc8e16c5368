# Sound engine: the processor, its parameters and state, the sampler and the sample loading.
target_sources(TavrinSampler PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PluginProcessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EnvelopeCurve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CompressedLength.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MpegAudioFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SampleLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SampleLoading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SoundOnlyStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VorbisDecoding.cpp
)
