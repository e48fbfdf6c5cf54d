// placeholder until the host-file tool lands
