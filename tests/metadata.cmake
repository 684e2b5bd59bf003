# The tag object's file side: tag formats, saves.
vek_test_group(metadata vekcore)
