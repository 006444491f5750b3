// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Ties the log-log plot window to the form's runs.

class PlotWindow;
class TForm1;

/// After every run whose report holds at least two pass lines, plot shows that report
/// (named by the file the user chose), opens beside form (at the size it was last closed
/// at) and measures the point file the engine read at the engine's epsilon
/// (PlotWindow::measure), or for a picture the picture itself, with its counted pixels and
/// a pixel rule to choose (PlotWindow::measurePicture), whose numbers then take the
/// report's place. While a run goes on, the last plot is marked as the previous result and
/// cannot be exported. A refused epsilon leaves the last plot as it was. Any other end of a
/// click of "Start" (a failed run, a report of one pass, a message) clears the plot and its
/// exports, with the form's message on the chart, and stops a measurement. Closing the form
/// still ends the program while the plot is open. Ctrl+O in the plot window opens the form's
/// open dialog.
void linkPlotWindow(TForm1& form, PlotWindow& plot);
