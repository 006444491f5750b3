// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Ties the log-log plot window to the form's runs.

class PlotWindow;
class TForm1;

/// After every run whose report holds at least two pass lines, plot shows that report
/// (named by the file the user chose) and opens beside form. Any other end of a click of
/// "Start" (a failed run, a report of one pass, a message) clears the plot and its exports.
/// Closing the form still ends the program while the plot is open.
void linkPlotWindow(TForm1& form, PlotWindow& plot);
