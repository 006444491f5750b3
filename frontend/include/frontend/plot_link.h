#pragma once
// Ties the log-log plot window to the form's runs.

class PlotWindow;
class TForm1;

/// After every run whose report holds at least two pass lines, plot shows that report
/// and opens beside form. Shorter reports leave the plot as it was. Closing the form
/// still ends the program while the plot is open.
void linkPlotWindow(TForm1& form, PlotWindow& plot);
