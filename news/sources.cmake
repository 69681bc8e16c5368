# The maker's news feed.
target_sources(TavrinSampler PRIVATE)
