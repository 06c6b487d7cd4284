// Stand-ins for entries that are not built yet. The compile driver and the
// run entry are built; nothing stands in for them any more.
