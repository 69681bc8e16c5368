# Effects chain: delay, reverb, saturator and tone filter in the chosen order, compiled into the
# shared target with the engine. The engine includes the effects; nothing here includes the engine.
target_sources(TavrinSampler PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TavrinFX.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FDNReverb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Saturator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToneFilter.cpp)
