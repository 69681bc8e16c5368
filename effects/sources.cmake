# Effects chain: delay, reverb, saturator and tone filter in the chosen order.
target_sources(TavrinSampler PRIVATE)
